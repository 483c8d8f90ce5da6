// Memory for a large table that is read at random: over 100,000 nodes a REPORT's node table is
// 8 MB, and its lookups, one a node of every route, each needed a translation of its own 4 KB page.
// Blocks of 2 MB and more are taken on 2 MB boundaries and offered to the system as transparent huge
// pages (madvise), where it gives them; smaller blocks are plain allocations. LargeTableAllocator is
// that memory as an allocator of std::vector.
#pragma once

#include <cstddef>
#include <new>

namespace hopra::platform {

// Blocks of this size and more are offered as huge pages.
inline constexpr size_t LARGE_TABLE_BLOCK = size_t{2} << 20;

// `bytes` of memory aligned for `alignment` (at most LARGE_TABLE_BLOCK); throws std::bad_alloc.
void* allocate_table(size_t bytes, size_t alignment);
// Gives back what allocate_table gave for the same `bytes` and `alignment`.
void free_table(void* block, size_t bytes, size_t alignment) noexcept;

template <class T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <class U>
  LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(allocate_table(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* block, size_t n) noexcept { free_table(block, n * sizeof(T), alignof(T)); }
  template <class U>
  bool operator==(const LargeTableAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace hopra::platform
