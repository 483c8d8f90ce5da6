// Tests of the memo of a history's routes: found by their bytes alone, kept across the table's growth,
// and refused, not lost, once it is full.
#include "history/route_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace hopra {
namespace {

struct Tag {
  int32_t number = -1;
};
using Memo = RouteMemo<Tag>;

TEST(RouteMemoTest, FindsTheRoutesOfTheSameBytesOnly) {
  // Routes of one to three nodes, so that many share their first bytes; kept across the table's growth.
  Memo memo(size_t{1} << 20);
  std::vector<std::vector<unsigned char>> routes;
  for (int n = 0; n < 3000; ++n) {
    std::vector<unsigned char> bytes(Memo::NODE_BYTES * static_cast<size_t>(1 + n % 3));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((static_cast<size_t>(n) >> (i % 3 * 4)) + i);
    routes.push_back(bytes);
  }
  const auto count_of = [](const std::vector<unsigned char>& bytes) {
    return static_cast<int>(bytes.size() / Memo::NODE_BYTES);
  };
  const auto find = [&](const std::vector<unsigned char>& bytes) {
    return memo.find(Memo::hash(bytes.data(), count_of(bytes)), bytes.data(), count_of(bytes));
  };
  std::vector<unsigned char> none;  // a route without nodes is a route too
  EXPECT_EQ(find(none), nullptr);
  ASSERT_NE(memo.add(Memo::hash(none.data(), 0), none.data(), 0), Memo::NONE);
  ASSERT_NE(find(none), nullptr);
  int32_t kept = 0;
  std::vector<int32_t> numbers;  // each route's tag
  for (const auto& bytes : routes) {
    if (const Memo::Known* const known = find(bytes); known != nullptr) {  // a route made twice
      numbers.push_back(known->value.number);
      continue;
    }
    const uint32_t number = memo.add(Memo::hash(bytes.data(), count_of(bytes)), bytes.data(), count_of(bytes));
    ASSERT_NE(number, Memo::NONE);
    EXPECT_EQ(memo.at(number).value.number, -1);  // a new route's value as a Value is made
    memo.at(number).value.number = kept;
    numbers.push_back(kept++);
  }
  EXPECT_FALSE(memo.full());
  for (size_t r = 0; r < routes.size(); ++r) {
    const std::vector<unsigned char>& bytes = routes[r];
    Memo::Known* const known = find(bytes);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->count, count_of(bytes));
    EXPECT_EQ(known->value.number, numbers[r]);
    // One byte changed, or a node fewer: another route.
    std::vector<unsigned char> other = bytes;
    ASSERT_FALSE(other.empty());
    other[other.size() - 1] ^= 0x80;
    EXPECT_EQ(find(other), nullptr);
    if (bytes.size() > Memo::NODE_BYTES) {
      other = bytes;
      other.resize(bytes.size() - Memo::NODE_BYTES);
      const Memo::Known* const shorter = find(other);
      EXPECT_TRUE(shorter == nullptr || shorter->count == count_of(other));
    }
  }
  // Every route once in for_each, with its own bytes.
  std::vector<int> visits(static_cast<size_t>(kept), 0);
  size_t visited = 0;
  memo.for_each([&](const Memo::Known& known, const unsigned char* bytes) {
    ++visited;
    if (known.count == 0) return;
    ASSERT_GE(known.value.number, 0);
    ASSERT_LT(known.value.number, kept);
    ++visits[static_cast<size_t>(known.value.number)];
    const auto first = static_cast<size_t>(std::find(numbers.begin(), numbers.end(), known.value.number) - numbers.begin());
    EXPECT_EQ(std::memcmp(bytes, routes[first].data(), routes[first].size()), 0);
  });
  EXPECT_EQ(visited, static_cast<size_t>(kept) + 1);
  EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), kept);
}

TEST(RouteMemoTest, FullMemoRefusesRoutesAndKeepsThoseItHas) {
  Memo memo(4096);
  unsigned char bytes[Memo::NODE_BYTES * 4] = {};
  uint32_t added = 0;
  for (uint32_t n = 0; n < 1000; ++n) {
    std::memcpy(bytes, &n, sizeof n);
    if (memo.add(Memo::hash(bytes, 4), bytes, 4) == Memo::NONE) break;
    ++added;
  }
  EXPECT_TRUE(memo.full());
  EXPECT_GT(added, 10u);
  EXPECT_LT(added, 100u);
  for (uint32_t n = 0; n < added; ++n) {
    std::memcpy(bytes, &n, sizeof n);
    EXPECT_NE(memo.find(Memo::hash(bytes, 4), bytes, 4), nullptr) << n;
  }
  std::memcpy(bytes, &added, sizeof added);
  EXPECT_EQ(memo.find(Memo::hash(bytes, 4), bytes, 4), nullptr);
}

}  // namespace
}  // namespace hopra
