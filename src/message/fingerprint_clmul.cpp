// The fingerprint's CRCs by carry-less multiplication (PCLMULQDQ with AVX encodings, x86-64 only).
#include "message/fingerprint_clmul.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "message/dates.h"
#include "message/fingerprint.h"

// The instructions this file's code may use, whatever the rest of the program is built for: the AVX
// forms of the SSE instructions take three operands, which spares the copies of the two-operand ones.
#define HOPRA_CLMUL_CODE __attribute__((target("pclmul,avx")))
#define HOPRA_CLMUL_STEP __attribute__((target("pclmul,avx"), always_inline)) inline

namespace hopra::fingerprint_clmul {
namespace {

// A polynomial modulo P as the reflected CRC holds it: bit 31 - n is the coefficient of x^n.
constexpr uint32_t POLYNOMIAL = 0xEDB88320;  // P without its x^32 term
constexpr uint32_t ONE = 0x80000000;

// Times x: the table's rule, one round of it.
constexpr uint32_t times_x(uint32_t a) { return (a & 1) != 0 ? (a >> 1) ^ POLYNOMIAL : a >> 1; }

// Over x, the inverse of times_x: a product with an x^0 term had P added to it.
constexpr uint32_t over_x(uint32_t a) { return (a & ONE) != 0 ? ((a ^ POLYNOMIAL) << 1) | 1 : a << 1; }

constexpr uint32_t x_to_the(int n) {
  uint32_t a = ONE;
  for (; n > 0; --n) a = times_x(a);
  for (; n < 0; ++n) a = over_x(a);
  return a;
}

// x^n modulo P as a PCLMULQDQ operand: the product of two reflected operands lies one bit lower
// than their reflected product, which the operand's shift puts back.
constexpr uint64_t factor(int n) { return uint64_t{x_to_the(n)} << 1; }

// The known constants of this CRC's folding, which the rule above must give.
static_assert(factor(128 + 32) == 0x1751997D0 && factor(128 - 32) == 0x0CCAA009E && factor(64) == 0x163CD6124);

// Barrett reduction: P with its x^32 term, and x^64 divided by P, both reflected in 33 bits.
constexpr uint64_t P_33 = uint64_t{POLYNOMIAL} << 1 | 1;
constexpr uint64_t X64_OVER_P = 0x1F7011641;

constexpr size_t BLOCK = 16;
constexpr size_t MAX_BLOCKS = MAX_WIDTH / BLOCK;
static_assert(MAX_WIDTH % BLOCK == 0 && MAX_BLOCKS <= 5);  // the NUL bits of five blocks: below

// The factors that carry a block d bytes on (d from -MAX_WIDTH to MAX_WIDTH - BLOCK, back where d is
// negative): its low half (its first 8 bytes) times x^(8d + 32), its high half times x^(8d - 32).
struct alignas(16) Carry {
  uint64_t low;
  uint64_t high;
};
constexpr int MAX_BACK = static_cast<int>(MAX_WIDTH);
constexpr std::array<Carry, 2 * MAX_WIDTH - BLOCK + 1> CARRY = [] {
  std::array<Carry, 2 * MAX_WIDTH - BLOCK + 1> factors{};
  for (int d = -MAX_BACK; d <= MAX_BACK - static_cast<int>(BLOCK); ++d)
    factors[static_cast<size_t>(d + MAX_BACK)] = {factor(8 * d + 32), factor(8 * d - 32)};
  return factors;
}();
static_assert(CARRY[MAX_WIDTH + BLOCK].low == factor(128 + 32) && CARRY[MAX_WIDTH + BLOCK].high == factor(128 - 32));

// MAX_WIDTH bytes 0xFF, then as many 0: the 16 read from MAX_WIDTH - length + n keep the bytes of a
// text of that length in the block from byte n on.
constexpr std::array<unsigned char, 2 * MAX_WIDTH> IN_TEXT = [] {
  std::array<unsigned char, 2 * MAX_WIDTH> mask{};
  for (size_t i = 0; i < MAX_WIDTH; ++i) mask[i] = 0xFF;
  return mask;
}();

// The shuffle that moves a block down by n bytes reads its 16 indices from n on (0x80: a zero byte).
constexpr std::array<unsigned char, 2 * BLOCK> MOVE_DOWN = [] {
  std::array<unsigned char, 2 * BLOCK> indices{};
  for (size_t i = 0; i < 2 * BLOCK; ++i) indices[i] = i < BLOCK ? static_cast<unsigned char>(i) : 0x80;
  return indices;
}();

HOPRA_CLMUL_STEP __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

HOPRA_CLMUL_STEP __m128i load_factors(const Carry* factors) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(factors));
}

HOPRA_CLMUL_STEP __m128i operand(uint64_t value) { return _mm_cvtsi64_si128(static_cast<long long>(value)); }

HOPRA_CLMUL_STEP __m128i low_32(__m128i v) { return _mm_and_si128(v, _mm_cvtsi32_si128(-1)); }

// a to z taken as A to Z: a to z moved to -128 to -103 as signed bytes, where no other byte lands.
HOPRA_CLMUL_STEP __m128i upper(__m128i bytes) {
  const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  const __m128i lower = _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return _mm_xor_si128(bytes, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

// A block carried `bytes` on: the two halves times their factors, the products added.
HOPRA_CLMUL_STEP __m128i carry(__m128i block, int bytes) {
  const __m128i factors = load_factors(&CARRY[static_cast<size_t>(bytes + MAX_BACK)]);
  return _mm_xor_si128(_mm_clmulepi64_si128(block, factors, 0x00), _mm_clmulepi64_si128(block, factors, 0x11));
}

// The 64 bits in the low half, modulo P: the quotient's estimate from the low 32 (the higher powers)
// times x^64 / P, its product with P added back; the CRC is the high 32 bits of the sum.
HOPRA_CLMUL_STEP uint32_t barrett(__m128i value) {
  const __m128i constants = _mm_set_epi64x(static_cast<long long>(X64_OVER_P), static_cast<long long>(P_33));
  const __m128i quotient = low_32(_mm_clmulepi64_si128(low_32(value), constants, 0x10));
  const __m128i product = _mm_clmulepi64_si128(quotient, constants, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(value, product), 1));
}

// 128 bits of remainder to the 32 of the CRC: to 96 bits (the low half times x^96), to 64 (the low 32
// times x^64), then Barrett's step.
HOPRA_CLMUL_STEP uint32_t reduce(__m128i crc) {
  const __m128i wide = _mm_xor_si128(_mm_srli_si128(crc, 8), _mm_clmulepi64_si128(crc, operand(factor(96)), 0x00));
  const __m128i narrow =
      _mm_xor_si128(_mm_srli_si128(wide, 4), _mm_clmulepi64_si128(low_32(wide), operand(factor(64)), 0x00));
  return barrett(narrow);
}

HOPRA_CLMUL_STEP uint32_t crc_of_field(const unsigned char* field, size_t width) {
  const size_t blocks = (width + BLOCK - 1) / BLOCK;
  __m128i block[MAX_BLOCKS];
  for (size_t b = 0; b + 1 < blocks; ++b) block[b] = load(field + BLOCK * b);
  // The last block read as the field's last 16 bytes and moved down to its place, zeros after it.
  const size_t overlap = BLOCK * blocks - width;
  block[blocks - 1] = _mm_shuffle_epi8(load(field + width - BLOCK), load(MOVE_DOWN.data() + overlap));

  // The text's length: its first NUL, a bit a byte of the blocks.
  uint64_t nul_low = 0;  // blocks 0 to 3
  uint64_t nul_high = 0;  // block 4
  for (size_t b = 0; b < blocks; ++b) {
    const auto bits = static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block[b], _mm_setzero_si128())));
    if (b < 4) nul_low |= bits << (BLOCK * b);
    else nul_high = bits;
  }
  const size_t nul = nul_low != 0    ? static_cast<size_t>(std::countr_zero(nul_low))
                     : nul_high != 0 ? 64 + static_cast<size_t>(std::countr_zero(nul_high))
                                     : width;
  const size_t length = std::min(nul, width);

  // Each block upper-cased, its bytes from the text's end on made 0 (the CRC's start XORed into the
  // first four after that), and carried to the text's end: the blocks past it carried back.
  __m128i sum = _mm_setzero_si128();
  for (size_t b = 0; b < blocks; ++b) {
    __m128i text = _mm_and_si128(upper(block[b]), load(IN_TEXT.data() + MAX_WIDTH - length + BLOCK * b));
    if (b == 0) text = _mm_xor_si128(text, _mm_cvtsi32_si128(-1));
    sum = _mm_xor_si128(sum, carry(text, static_cast<int>(length) - static_cast<int>(BLOCK * (b + 1))));
  }
  return reduce(sum);
}

}  // namespace

bool available() {
  __builtin_cpu_init();  // may run before the runtime's own initialiser (a static's)
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx");
}

HOPRA_CLMUL_CODE uint32_t field_crc(const unsigned char* field, size_t width) {
  if (width < MIN_WIDTH || width > MAX_WIDTH) std::abort();  // the blocks would reach outside the field
  return crc_of_field(field, width);
}

HOPRA_CLMUL_CODE uint32_t fingerprint(const unsigned char* from_name, const unsigned char* to_name,
                                      const unsigned char* subject, const unsigned char* date_text) {
  static_assert(NAME_WIDTH >= MIN_WIDTH && SUBJECT_WIDTH <= MAX_WIDTH && DATE_TEXT_WIDTH >= MIN_WIDTH);
  // Unsigned addition wraps modulo 2^32.
  return crc_of_field(from_name, NAME_WIDTH) + crc_of_field(to_name, NAME_WIDTH) +
         crc_of_field(subject, SUBJECT_WIDTH) + crc_of_field(date_text, DATE_TEXT_WIDTH);
}

}  // namespace hopra::fingerprint_clmul

#else

namespace hopra::fingerprint_clmul {
bool available() { return false; }
}  // namespace hopra::fingerprint_clmul

#endif
