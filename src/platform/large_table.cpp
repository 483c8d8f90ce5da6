// Memory for a large table read at random: huge pages where the system gives them.
#include "platform/large_table.h"

#include <sys/mman.h>

#include <cstdlib>

namespace hopra::platform {

namespace {

size_t rounded_up(size_t bytes) { return (bytes + LARGE_TABLE_BLOCK - 1) / LARGE_TABLE_BLOCK * LARGE_TABLE_BLOCK; }

}  // namespace

void* allocate_table(size_t bytes, size_t alignment) {
  if (bytes < LARGE_TABLE_BLOCK) return ::operator new(bytes, std::align_val_t{alignment});
  if (bytes > static_cast<size_t>(-1) - LARGE_TABLE_BLOCK) throw std::bad_alloc();
  const size_t size = rounded_up(bytes);
  void* const block = std::aligned_alloc(LARGE_TABLE_BLOCK, size);
  if (block == nullptr) throw std::bad_alloc();
  // Advice only: without huge pages the table is the same, in small pages.
  (void)madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void free_table(void* block, size_t bytes, size_t alignment) noexcept {
  if (bytes < LARGE_TABLE_BLOCK) {
    ::operator delete(block, std::align_val_t{alignment});
    return;
  }
  std::free(block);
}

}  // namespace hopra::platform
