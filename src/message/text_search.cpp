// The searches of a message text for the bytes its reading stops at (see text_search.h).
#include "message/text_search.h"

#include <cstdint>

#if HOPRA_TEXT_SEARCH_AVX2
#include <immintrin.h>
#endif

namespace hopra::text_search {
namespace {

#if HOPRA_TEXT_SEARCH_AVX2

constexpr size_t VECTOR = 32;
#define HOPRA_AVX2 __attribute__((target("avx2")))

// The bytes a search stops at: `is` tells one byte, `in` the bytes of a vector (0xFF in each that is one).
struct OneByte {
  unsigned char byte;
  bool is(unsigned char b) const { return b == byte; }
  HOPRA_AVX2 __m256i in(__m256i text) const { return _mm256_cmpeq_epi8(text, _mm256_set1_epi8(static_cast<char>(byte))); }
};
struct TwoBytes {
  unsigned char byte, stop;
  bool is(unsigned char b) const { return b == byte || b == stop; }
  HOPRA_AVX2 __m256i in(__m256i text) const {
    return _mm256_or_si256(_mm256_cmpeq_epi8(text, _mm256_set1_epi8(static_cast<char>(byte))),
                           _mm256_cmpeq_epi8(text, _mm256_set1_epi8(static_cast<char>(stop))));
  }
};

HOPRA_AVX2 inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
HOPRA_AVX2 inline uint32_t bits(__m256i hits) { return static_cast<uint32_t>(_mm256_movemask_epi8(hits)); }
// The first byte of the vector at `p` whose byte in `hits` is set; one is.
HOPRA_AVX2 inline const unsigned char* first_in(const unsigned char* p, __m256i hits) {
  return p + __builtin_ctz(bits(hits));
}

// The search of [at, end) for the bytes `wanted` tells: four vectors a step while nothing is found,
// then a vector a step, then the last vector of the text, whose bytes already looked at are shifted
// out of its bits. A text shorter than a vector is walked byte by byte: no load reaches past its end.
template <class Wanted>
HOPRA_AVX2 inline const unsigned char* search(const unsigned char* at, const unsigned char* end, Wanted wanted) {
  if (end - at < static_cast<ptrdiff_t>(VECTOR)) {
    while (at != end && !wanted.is(*at)) ++at;
    return at;
  }
  if (end - at >= static_cast<ptrdiff_t>(4 * VECTOR)) {
    for (const unsigned char* const steps_end = end - 4 * VECTOR; at <= steps_end; at += 4 * VECTOR) {
      const __m256i hits0 = wanted.in(load(at));
      const __m256i hits1 = wanted.in(load(at + VECTOR));
      const __m256i hits2 = wanted.in(load(at + 2 * VECTOR));
      const __m256i hits3 = wanted.in(load(at + 3 * VECTOR));
      const __m256i any = _mm256_or_si256(_mm256_or_si256(hits0, hits1), _mm256_or_si256(hits2, hits3));
      if (_mm256_testz_si256(any, any)) continue;
      if (!_mm256_testz_si256(hits0, hits0)) return first_in(at, hits0);
      if (!_mm256_testz_si256(hits1, hits1)) return first_in(at + VECTOR, hits1);
      if (!_mm256_testz_si256(hits2, hits2)) return first_in(at + 2 * VECTOR, hits2);
      return first_in(at + 3 * VECTOR, hits3);
    }
  }
  for (; end - at >= static_cast<ptrdiff_t>(VECTOR); at += VECTOR) {
    const __m256i hits = wanted.in(load(at));
    if (!_mm256_testz_si256(hits, hits)) return first_in(at, hits);
  }
  if (at == end) return end;
  // 1 to 31 bytes are left after at least a vector already looked at.
  const unsigned char* const last = end - VECTOR;
  const uint32_t found = bits(wanted.in(load(last))) >> (at - last);
  return found ? at + __builtin_ctz(found) : end;
}

HOPRA_AVX2 const unsigned char* avx2_find_byte(const unsigned char* at, const unsigned char* end, unsigned char byte) {
  return search(at, end, OneByte{byte});
}

HOPRA_AVX2 const unsigned char* avx2_find_either(const unsigned char* at, const unsigned char* end,
                                                  unsigned char byte, unsigned char stop) {
  return search(at, end, TwoBytes{byte, stop});
}

#undef HOPRA_AVX2

constexpr Searches AVX2{"avx2", avx2_find_byte, avx2_find_either};

#endif

constexpr Searches PORTABLE{"portable", memchr_find, nullptr};

#if HOPRA_TEXT_SEARCH_AVX2
bool avx2_usable() {
  __builtin_cpu_init();  // this may run before the constructors that would otherwise have done it
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

// The portable form until the choice at the start has been made (a constant: set before any code runs).
Searches detail::active = PORTABLE;
const Searches portable = PORTABLE;

#if HOPRA_TEXT_SEARCH_AVX2
namespace {
bool choose_at_start() {
  if (avx2_usable()) detail::active = AVX2;
  return true;
}
[[maybe_unused]] const bool chosen = choose_at_start();
}  // namespace
#endif

std::vector<const Searches*> usable_forms() {
  std::vector<const Searches*> forms = {&portable};
#if HOPRA_TEXT_SEARCH_AVX2
  if (avx2_usable()) forms.push_back(&AVX2);
#endif
  return forms;
}

void use(const Searches& searches) { detail::active = searches; }

}  // namespace hopra::text_search
