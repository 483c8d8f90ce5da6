// Tests of the memory for large tables: blocks below and above the huge-page size, as a vector's.
#include "platform/large_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hopra::platform {
namespace {

TEST(LargeTableTest, BlocksOfEverySizeAreAlignedAndWholeAndGivenBack) {
  struct alignas(32) Slot {
    uint64_t words[4];
  };
  for (const size_t count : {size_t{1}, size_t{1000}, LARGE_TABLE_BLOCK / sizeof(Slot) - 1,
                             LARGE_TABLE_BLOCK / sizeof(Slot), 3 * LARGE_TABLE_BLOCK / sizeof(Slot) + 5}) {
    SCOPED_TRACE(count);
    std::vector<Slot, LargeTableAllocator<Slot>> table(count);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % alignof(Slot), 0u);
    if (count * sizeof(Slot) >= LARGE_TABLE_BLOCK) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(table.data()) % LARGE_TABLE_BLOCK, 0u);
    }
    for (size_t i = 0; i < count; ++i) table[i].words[0] = table[i].words[3] = i;  // every byte is there
    uint64_t sum = 0;
    for (const Slot& slot : table) sum += slot.words[0] + slot.words[1] + slot.words[2] + slot.words[3];
    EXPECT_EQ(sum, count * (count - 1));
    table.resize(count * 2 + 1);  // grown across the size: given back by the other way
    EXPECT_EQ(table[count - 1].words[3], count - 1);
  }
}

}  // namespace
}  // namespace hopra::platform
