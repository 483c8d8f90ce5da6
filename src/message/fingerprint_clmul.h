// The fingerprint's CRCs by carry-less multiplication, on x86-64 processors with PCLMULQDQ and AVX.
//
// fingerprint.h defines crc32_upper and the fingerprint; fingerprint.cpp takes this way where the
// processor has it (available(), asked once at the start) and its table-driven way elsewhere. Both
// give the same number for every field.
//
// The reflected CRC is a remainder modulo P, the polynomial 0x104C11DB7, its bits reversed. A field
// is taken as whole 16-byte blocks: the text's length found first (a compare of the blocks with 0),
// then each block upper-cased (a to z made A to Z), its bytes from the text's end on made 0, the
// CRC's start, 0xFFFFFFFF, XORed into the first four bytes, and the block multiplied with PCLMULQDQ
// by the power of x that carries it to the text's end (a block that reaches past the end is carried
// back, by a power of x's inverse modulo P). The sum of the products, 128 bits, is reduced to the 32
// of the CRC, the last step by Barrett reduction. A field's work is the same whatever its text, with
// no branch on where the NUL lies, and the blocks' products don't wait for each other.
//
// No byte outside the field is read: the last block is read as the field's last 16 bytes and moved
// down to its place, so a field must be at least 16 bytes wide; the header's fields all are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hopra::fingerprint_clmul {

// Whether the processor running the program has the instructions; always false on other processors.
bool available();

#if defined(__x86_64__)

// The widths of field this way takes: one to five blocks.
inline constexpr size_t MIN_WIDTH = 16;
inline constexpr size_t MAX_WIDTH = 80;

// crc32_upper of the text of a field of `width` bytes (MIN_WIDTH to MAX_WIDTH), up to its first NUL
// or the field's end. Only where available().
uint32_t field_crc(const unsigned char* field, size_t width);

// The fingerprint of the four texts of a header record, each in its field of fingerprint.h's width
// (from_name, to_name: NAME_WIDTH; subject: SUBJECT_WIDTH; date_text: DATE_TEXT_WIDTH). Only where
// available().
uint32_t fingerprint(const unsigned char* from_name, const unsigned char* to_name, const unsigned char* subject,
                     const unsigned char* date_text);

#endif

}  // namespace hopra::fingerprint_clmul
