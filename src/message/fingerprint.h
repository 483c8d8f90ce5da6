// Message header records and the fingerprint that identifies a message in the history.
//
// _msg_header (hoprap) is the 238-byte header record the message-base layer fills for a message of
// any area type; _msg_file_header (hopra2) the 190-byte header at the start of a *.MSG file. Both
// layouts are in msgapi/msg_header.h; the system reads from_name, to_name, subject, date_text and the
// two packed dates (date written, date arrived) of either.
//
// Packed stamps and text dates are described in dates.h.
//
// Fingerprint: the sum, modulo 2^32, of crc32_upper of the four texts from_name, to_name, subject and
// date_text, each read up to its NUL and never past its width. crc32_upper is the reflected CRC-32
// (polynomial 0xEDB88320) of the text with a to z taken as A to Z (bytes 0x80 to 0xFF unchanged),
// started at 0xFFFFFFFF and not inverted at the end: the complement of the standard CRC-32 of the
// upper-cased text. The empty text gives 0xFFFFFFFF; abc gives 0x5C7CFCB7. Two reads of one header give
// one fingerprint; letter case and the order of sender and addressee don't change it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "message/dates.h"
#include "msgapi/msg_header.h"
#include "platform/little_endian.h"

namespace hopra {

// Widths of the text fields of both records.
inline constexpr size_t NAME_WIDTH = msgapi::header_field::NAME_WIDTH;        // from_name, to_name
inline constexpr size_t SUBJECT_WIDTH = msgapi::header_field::SUBJECT_WIDTH;  // the text date: dates.h

namespace detail {

// Where a header record keeps the fields the system reads, as byte offsets.
struct HeaderLayout {
  size_t size;
  size_t from_name;
  size_t to_name;
  size_t subject;
  size_t date_text;
  size_t date_written;
  size_t date_arrived;
};

// A header record as its bytes, with accessors for the fields of its layout. Text accessors point at
// the field, which holds a NUL only if its text is shorter than the field's width.
template <HeaderLayout Layout>
struct HeaderRecord {
  static constexpr HeaderLayout layout = Layout;
  unsigned char bytes[Layout.size];

  const char* from_name() const { return text_at(Layout.from_name); }
  const char* to_name() const { return text_at(Layout.to_name); }
  const char* subject() const { return text_at(Layout.subject); }
  const char* date_text() const { return text_at(Layout.date_text); }
  uint16_t date_written_date() const { return get_u16(bytes + Layout.date_written); }
  uint16_t date_written_time() const { return get_u16(bytes + Layout.date_written + 2); }
  uint16_t date_arrived_date() const { return get_u16(bytes + Layout.date_arrived); }
  uint16_t date_arrived_time() const { return get_u16(bytes + Layout.date_arrived + 2); }

 private:
  const char* text_at(size_t offset) const { return reinterpret_cast<const char*>(bytes + offset); }
};

}  // namespace detail

namespace detail {

// The fields of the two layouts (msgapi/msg_header.h).
inline constexpr HeaderLayout RECORD_LAYOUT{.size = msgapi::MSG_HEADER_SIZE,
                                            .from_name = msgapi::header_field::FROM,
                                            .to_name = msgapi::header_field::TO,
                                            .subject = msgapi::header_field::SUBJECT,
                                            .date_text = msgapi::header_field::DATE_TEXT,
                                            .date_written = msgapi::header_field::DATE_WRITTEN,
                                            .date_arrived = msgapi::header_field::DATE_ARRIVED};
inline constexpr HeaderLayout MSG_FILE_LAYOUT{.size = msgapi::MSG_FILE_HEADER_SIZE,
                                              .from_name = msgapi::msg_file_field::FROM,
                                              .to_name = msgapi::msg_file_field::TO,
                                              .subject = msgapi::msg_file_field::SUBJECT,
                                              .date_text = msgapi::msg_file_field::DATE_TEXT,
                                              .date_written = msgapi::msg_file_field::DATE_WRITTEN,
                                              .date_arrived = msgapi::msg_file_field::DATE_ARRIVED};

}  // namespace detail

// hoprap: the message-base layer's header record.
struct _msg_header : detail::HeaderRecord<detail::RECORD_LAYOUT> {};

// hopra2: the header of a *.MSG file.
struct _msg_file_header : detail::HeaderRecord<detail::MSG_FILE_LAYOUT> {};

static_assert(sizeof(_msg_header) == 238 && sizeof(_msg_file_header) == 190);

// The reflected CRC-32 table, polynomial 0xEDB88320: entry n is n after 8 rounds of "shift right by
// one, and XOR with 0xEDB88320 if the bit shifted out was 1".
extern const uint32_t crc_table[256];

// Folds one byte into a running CRC.
uint32_t crc32_char(unsigned char byte, uint32_t crc);

// crc32_upper (above) of the text up to its first NUL, never past `width` bytes.
uint32_t crc32_upper(const char* text, size_t width);
// crc32_upper of a NUL-terminated text.
uint32_t crc32_upper(const char* text);

// The fingerprint of a header record: by carry-less multiplication where the processor has it
// (fingerprint_clmul.h), otherwise table-driven, eight bytes a step.
uint32_t message_fingerprint(const _msg_header& header);
uint32_t message_fingerprint(const _msg_file_header& header);

namespace detail {
// The table-driven way, which every processor has: crc32_upper of the text of a field of `width`
// bytes (read up to its NUL, never past its width), and the fingerprint of the four fields of a
// header record (each of its width: NAME_WIDTH, NAME_WIDTH, SUBJECT_WIDTH, DATE_TEXT_WIDTH).
uint32_t table_field_crc(const unsigned char* field, size_t width);
uint32_t table_fingerprint(const unsigned char* from_name, const unsigned char* to_name, const unsigned char* subject,
                           const unsigned char* date_text);
}  // namespace detail

// The date of a message for the history: the text date under TextDate, otherwise the date written
// under BinaryDate, otherwise the date arrived (dates.h gives the values). A packed date whose date
// word is 0 isn't there: the message then takes its text date, as under TextDate.
int32_t message_date(const _msg_header& header);
int32_t message_date(const _msg_file_header& header);

}  // namespace hopra
