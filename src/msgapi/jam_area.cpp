// Area type 3: reading JAM message bases, every offset and length checked before it is used.
#include "msgapi/jam_area.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "msgapi/msg_header.h"
#include "platform/host_fs.h"
#include "platform/little_endian.h"
#include "platform/read_only_file.h"

namespace hopra::msgapi {

namespace {

// Message numbers and text lengths are signed 32-bit for the callers.
constexpr uint64_t MAX_NUMBER = std::numeric_limits<int32_t>::max();
constexpr uint64_t MAX_VIEW_LENGTH = std::numeric_limits<int32_t>::max();

constexpr uint32_t NO_HEADER = 0xFFFFFFFF;
constexpr size_t DATE_TEXT_LENGTH = 19;  // "DD Mon YY  HH:MM:SS"

constexpr std::string_view SEEN_BY_LEAD_IN = "SEEN-BY: ";
constexpr std::string_view PATH_LEAD_IN = "\x01PATH: ";
constexpr std::string_view LINE_END = "\r";

bool has_signature(const unsigned char* p) { return std::memcmp(p, JAM_SIGNATURE, sizeof JAM_SIGNATURE) == 0; }

// One subfield of a checked block: its id (the high id in the upper 16 bits) and its data.
struct Subfield {
  uint32_t id;
  const unsigned char* data;
  uint32_t length;
};

// Calls visit(subfield) for each subfield of the block in order; false, after visiting the whole ones
// before it, when the block doesn't end with a whole subfield.
template <class Visit>
bool for_each_subfield(const std::vector<unsigned char>& block, Visit&& visit) {
  namespace sf = jam_subfield_field;
  const size_t length = block.size();
  size_t at = 0;
  while (at < length) {
    if (length - at < JAM_SUBFIELD_HEADER_SIZE) return false;
    const unsigned char* p = block.data() + at;
    const uint32_t id = get_u16(p + sf::LO_ID) | uint32_t{get_u16(p + sf::HI_ID)} << 16;
    const uint32_t data_length = get_u32(p + sf::DATA_LENGTH);
    at += JAM_SUBFIELD_HEADER_SIZE;
    if (data_length > length - at) return false;
    visit(Subfield{id, block.data() + at, data_length});
    at += data_length;
  }
  return true;
}

// The lead-in of the control line of a kludge subfield; false for a subfield that gives none.
bool control_lead_in(uint32_t id, std::string_view& lead_in) {
  switch (id) {
    case jam_subfield::MSGID: lead_in = "\x01MSGID: "; return true;
    case jam_subfield::REPLYID: lead_in = "\x01REPLY: "; return true;
    case jam_subfield::PID: lead_in = "\x01PID: "; return true;
    case jam_subfield::FTSKLUDGE: lead_in = "\x01"; return true;
    default: return false;
  }
}

// What one walk over a message's subfields finds: whether they are whole, the lengths of the lines
// they add to the text and of the control information, and the first subfield of each kind the
// header record takes (data null where there is none).
struct SubfieldSummary {
  bool whole = false;
  uint64_t lines_length = 0;
  uint64_t control_length = 0;
  Subfield sender{}, receiver{}, subject{}, orig{}, dest{};
};

SubfieldSummary summarize(const std::vector<unsigned char>& block) {
  SubfieldSummary summary;
  const auto take_first = [](Subfield& first, const Subfield& f) {
    if (first.data == nullptr) first = f;
  };
  summary.whole = for_each_subfield(block, [&](const Subfield& f) {
    std::string_view lead_in;
    switch (f.id) {
      case jam_subfield::SENDERNAME: take_first(summary.sender, f); break;
      case jam_subfield::RECEIVERNAME: take_first(summary.receiver, f); break;
      case jam_subfield::SUBJECT: take_first(summary.subject, f); break;
      case jam_subfield::OADDRESS: take_first(summary.orig, f); break;
      case jam_subfield::DADDRESS: take_first(summary.dest, f); break;
      case jam_subfield::SEENBY2D:
        summary.lines_length += SEEN_BY_LEAD_IN.size() + f.length + LINE_END.size();
        break;
      case jam_subfield::PATH2D:
        summary.lines_length += PATH_LEAD_IN.size() + f.length + LINE_END.size();
        break;
      default:
        if (control_lead_in(f.id, lead_in)) summary.control_length += lead_in.size() + f.length;
        break;
    }
  });
  return summary;
}

// A stream of pieces, of which the part from `from` for `length` bytes is copied to `out`.
class PieceSink {
 public:
  PieceSink(uint64_t from, uint64_t length, unsigned char* out) : from_(from), end_(from + length), out_(out) {}

  void add(const unsigned char* bytes, size_t n) {
    const uint64_t start = at_;
    at_ += n;
    if (at_ <= from_ || start >= end_) return;
    const uint64_t copy_from = std::max(start, from_);
    const uint64_t copy_to = std::min(at_, end_);
    std::memcpy(out_ + (copy_from - from_), bytes + (copy_from - start), static_cast<size_t>(copy_to - copy_from));
  }
  void add(std::string_view text) { add(reinterpret_cast<const unsigned char*>(text.data()), text.size()); }

 private:
  uint64_t at_ = 0;
  uint64_t from_;
  uint64_t end_;
  unsigned char* out_;
};

// The lines rebuilt from the subfields: SEEN-BY lines, then ^APATH: lines.
void rebuilt_lines(const std::vector<unsigned char>& block, PieceSink& sink) {
  const auto add_lines = [&](uint16_t id, std::string_view lead_in) {
    for_each_subfield(block, [&](const Subfield& f) {
      if (f.id != id) return;
      sink.add(lead_in);
      sink.add(f.data, f.length);
      sink.add(LINE_END);
    });
  };
  add_lines(jam_subfield::SEENBY2D, SEEN_BY_LEAD_IN);
  add_lines(jam_subfield::PATH2D, PATH_LEAD_IN);
}

// The control information: the kludges, each with its 0x01.
void control_lines(const std::vector<unsigned char>& block, PieceSink& sink) {
  for_each_subfield(block, [&](const Subfield& f) {
    std::string_view lead_in;
    if (!control_lead_in(f.id, lead_in)) return;
    sink.add(lead_in);
    sink.add(f.data, f.length);
  });
}

// Calendar fields of a JAM date by the rules of UTC.
struct Calendar {
  uint32_t year, month, day, hour, minute, second;  // month 1 to 12
};

Calendar split_date(uint32_t date) {
  // Days since 1970 to a civil date, by eras of 400 years counted from 1 March 0000.
  const uint32_t days = date / 86400;
  const uint32_t seconds = date % 86400;
  const uint32_t z = days + 719468;
  const uint32_t era = z / 146097;
  const uint32_t day_of_era = z - era * 146097;
  const uint32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint32_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
  Calendar c{};
  c.day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  c.month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  c.year = year_of_era + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = seconds / 3600;
  c.minute = seconds / 60 % 60;
  c.second = seconds % 60;
  return c;
}

// Reads a decimal number at `at`, wrapping to 16 bits; false when there is no digit there.
bool address_number(const unsigned char* data, size_t length, size_t& at, uint16_t& value) {
  const size_t start = at;
  value = 0;
  while (at < length && data[at] >= '0' && data[at] <= '9') {
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(data[at] - '0'));
    ++at;
  }
  return at > start;
}

class JamMessage final : public OpenMessage {
 public:
  JamMessage(std::shared_ptr<platform::WindowedFile> texts, uint64_t text_at, uint32_t stored_length,
             std::vector<unsigned char> subfields, bool separator, uint32_t tail_length, uint32_t control_length,
             const unsigned char* record)
      : texts_(std::move(texts)),
        text_at_(text_at),
        stored_length_(stored_length),
        tail_length_(tail_length),
        control_length_(control_length),
        separator_(separator),
        subfields_(std::move(subfields)) {
    std::memcpy(record_, record, MSG_HEADER_SIZE);
  }

  uint32_t text_length() const override { return stored_length_ + tail_length_; }
  uint32_t control_length() const override { return control_length_; }

  int32_t read(unsigned char* header, uint32_t offset, uint32_t bytes, unsigned char* text,
               uint32_t ctrl_len, unsigned char* ctrl) override {
    if (header != nullptr) std::memcpy(header, record_, MSG_HEADER_SIZE);
    if (ctrl != nullptr && ctrl_len != 0) {
      PieceSink sink(0, std::min(ctrl_len, control_length_), ctrl);
      control_lines(subfields_, sink);
    }
    const uint32_t length = text_length();
    if (text == nullptr || bytes == 0 || offset >= length) return 0;
    const uint32_t count = std::min(bytes, length - offset);
    uint32_t done = 0;
    if (offset < stored_length_) {
      done = std::min(count, stored_length_ - offset);
      // The text was inside the .jdt when the message was opened: a shorter read means it has been cut
      // since, and the message can't be read.
      if (texts_->read_at_filled(text_at_ + offset, text, done) != done) {
        std::memset(text + done, 0, count - done);
        return -1;
      }
    }
    if (done < count) {
      const uint32_t tail_offset = offset + done - stored_length_;
      PieceSink sink(tail_offset, count - done, text + done);
      if (separator_) sink.add(LINE_END);
      rebuilt_lines(subfields_, sink);
    }
    return static_cast<int32_t>(count);
  }

 private:
  std::shared_ptr<platform::WindowedFile> texts_;
  uint64_t text_at_;
  uint32_t stored_length_;  // the .jdt text
  uint32_t tail_length_;    // the separator and the rebuilt lines
  uint32_t control_length_;
  bool separator_;
  std::vector<unsigned char> subfields_;
  unsigned char record_[MSG_HEADER_SIZE] = {};
};

// Fills the header record of a message from its JAM header and the summary of its subfields.
void map_header(const unsigned char* jam_header, const SubfieldSummary& subfields, uint32_t number,
                unsigned char* record) {
  namespace h = header_field;
  namespace j = jam_header_field;
  std::memset(record, 0, MSG_HEADER_SIZE);
  put_u32(record + h::ATTR, jam_message_attributes(get_u32(jam_header + j::ATTRIBUTE)));
  const auto put_text = [&](const Subfield& f, size_t field, size_t width) {
    if (f.data != nullptr) std::memcpy(record + field, f.data, std::min<size_t>(f.length, width));
  };
  put_text(subfields.sender, h::FROM, h::NAME_WIDTH);
  put_text(subfields.receiver, h::TO, h::NAME_WIDTH);
  put_text(subfields.subject, h::SUBJECT, h::SUBJECT_WIDTH);
  if (subfields.orig.data != nullptr) jam_address(subfields.orig.data, subfields.orig.length, record + h::ORIG);
  if (subfields.dest.data != nullptr) jam_address(subfields.dest.data, subfields.dest.length, record + h::DEST);
  const uint32_t written = get_u32(jam_header + j::DATE_WRITTEN);
  put_u32(record + h::DATE_WRITTEN, jam_packed_stamp(written));
  put_u32(record + h::DATE_ARRIVED, jam_packed_stamp(get_u32(jam_header + j::DATE_PROCESSED)));
  put_u32(record + h::REPLY_TO, get_u32(jam_header + j::REPLY_TO));
  put_u32(record + h::REPLIES, get_u32(jam_header + j::REPLY_1ST));
  put_u32(record + h::UMSGID, number);
  jam_date_text(written, reinterpret_cast<char*>(record + h::DATE_TEXT));
}

}  // namespace

uint32_t jam_message_attributes(uint32_t jam_attributes) {
  uint32_t bits = 0;
  for (const JamAttributePair& pair : JAM_FTS_ATTRIBUTES) {
    if ((jam_attributes & pair.jam) != 0) bits |= pair.fts;
  }
  return bits;
}

bool jam_base_header_usable(const unsigned char* header, uint64_t file_size) {
  if (file_size < JAM_BASE_HEADER_SIZE || !has_signature(header + jam_base_field::SIGNATURE)) return false;
  const uint32_t base_number = get_u32(header + jam_base_field::BASE_MSG_NUM);
  return base_number >= 1 && base_number <= MAX_NUMBER;
}

void jam_date_text(uint32_t date, char* text) {
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Calendar c = split_date(date);
  const auto two_digits = [&](size_t at, uint32_t value) {
    text[at] = static_cast<char>('0' + value / 10 % 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  std::memcpy(text, "DD Mon YY  HH:MM:SS", DATE_TEXT_LENGTH);
  two_digits(0, c.day);
  std::memcpy(text + 3, MONTHS[c.month - 1], 3);
  two_digits(7, c.year % 100);
  two_digits(11, c.hour);
  two_digits(14, c.minute);
  two_digits(17, c.second);
  text[DATE_TEXT_LENGTH] = '\0';
}

uint32_t jam_packed_stamp(uint32_t date) {
  const Calendar c = split_date(date);
  if (c.year < 1980) return 0;
  const uint32_t date_word = (c.year - 1980) << 9 | c.month << 5 | c.day;
  const uint32_t time_word = c.hour << 11 | c.minute << 5 | c.second / 2;
  return date_word | time_word << 16;
}

void jam_address(const unsigned char* data, size_t length, unsigned char* field) {
  std::memset(field, 0, header_field::ADDR_WIDTH);
  uint16_t parts[4] = {};  // zone, net, node, point
  size_t at = 0;
  uint16_t first = 0;
  if (!address_number(data, length, at, first)) return;
  if (at < length && data[at] == ':') {
    parts[0] = first;
    ++at;
    if (!address_number(data, length, at, parts[1])) return;
  } else {
    parts[1] = first;
  }
  if (at >= length || data[at] != '/') return;
  ++at;
  if (!address_number(data, length, at, parts[2])) return;
  if (at < length && data[at] == '.') {
    ++at;
    address_number(data, length, at, parts[3]);
  }
  for (size_t i = 0; i < 4; ++i) put_u16(field + 2 * i, parts[i]);
}

JamArea::~JamArea() = default;

std::unique_ptr<JamArea> JamArea::open(const std::string& name) {
  platform::ReadOnlyFile headers = platform::ReadOnlyFile::open(platform::host_path(name + ".JHR"));
  if (!headers.is_open()) return nullptr;
  platform::ReadOnlyFile texts = platform::ReadOnlyFile::open(platform::host_path(name + ".JDT"));
  if (!texts.is_open()) return nullptr;
  platform::ReadOnlyFile index = platform::ReadOnlyFile::open(platform::host_path(name + ".JDX"));
  if (!index.is_open()) return nullptr;

  unsigned char base_header[JAM_BASE_HEADER_SIZE];
  if (headers.read_at(0, base_header, sizeof base_header) != sizeof base_header) return nullptr;
  if (!jam_base_header_usable(base_header, headers.size())) return nullptr;

  auto area = std::unique_ptr<JamArea>(new JamArea());
  area->base_number_ = get_u32(base_header + jam_base_field::BASE_MSG_NUM);
  const uint64_t numbered = MAX_NUMBER - area->base_number_ + 1;
  area->records_ = static_cast<uint32_t>(std::min<uint64_t>(index.size() / JAM_INDEX_RECORD_SIZE, numbered));
  area->headers_ = std::make_unique<platform::WindowedFile>(std::move(headers));
  area->texts_ = std::make_shared<platform::WindowedFile>(std::move(texts));
  area->index_ = std::make_unique<platform::WindowedFile>(std::move(index));
  return area;
}

uint32_t JamArea::high_message() const { return records_ == 0 ? 0 : base_number_ + (records_ - 1); }

std::unique_ptr<OpenMessage> JamArea::open_message(int /*mode*/, uint32_t number) {
  namespace j = jam_header_field;
  if (number < base_number_ || number - base_number_ >= records_) return nullptr;
  unsigned char record[JAM_INDEX_RECORD_SIZE];
  const uint64_t record_at = uint64_t{number - base_number_} * JAM_INDEX_RECORD_SIZE;
  if (index_->read_at(record_at, record, sizeof record) != sizeof record) return nullptr;
  const uint32_t header_at = get_u32(record + jam_index_field::HEADER_OFFSET);
  if (header_at == NO_HEADER || header_at < JAM_BASE_HEADER_SIZE) return nullptr;

  const uint64_t headers_size = headers_->size();
  if (uint64_t{header_at} + JAM_HEADER_SIZE > headers_size) return nullptr;
  unsigned char header[JAM_HEADER_SIZE];
  if (headers_->read_at(header_at, header, sizeof header) != sizeof header) return nullptr;
  if (!has_signature(header + j::SIGNATURE) || get_u16(header + j::REVISION) != JAM_REVISION) return nullptr;
  if ((get_u32(header + j::ATTRIBUTE) & jam_attribute::DELETED) != 0) return nullptr;

  const uint32_t subfield_length = get_u32(header + j::SUBFIELD_LEN);
  if (subfield_length > JAM_MAX_SUBFIELD_BYTES ||
      subfield_length > headers_size - header_at - JAM_HEADER_SIZE) {
    return nullptr;
  }
  std::vector<unsigned char> subfields(subfield_length);
  if (headers_->read_at(uint64_t{header_at} + JAM_HEADER_SIZE, subfields.data(), subfields.size()) !=
      subfields.size()) {
    return nullptr;
  }
  const SubfieldSummary summary = summarize(subfields);
  if (!summary.whole) return nullptr;

  const uint64_t text_at = get_u32(header + j::TEXT_OFFSET);
  const uint32_t stored_length = get_u32(header + j::TEXT_LENGTH);
  if (stored_length != 0 && text_at + stored_length > texts_->size()) return nullptr;

  bool separator = false;
  if (summary.lines_length != 0) {
    unsigned char last = 0;
    if (stored_length != 0 && texts_->read_at(text_at + stored_length - 1, &last, 1) != 1) return nullptr;
    separator = stored_length == 0 || (last != '\r' && last != '\n');
  }
  const uint64_t tail_length = summary.lines_length + (separator ? 1 : 0);
  if (stored_length + tail_length > MAX_VIEW_LENGTH || summary.control_length > MAX_VIEW_LENGTH) return nullptr;

  unsigned char view[MSG_HEADER_SIZE];
  map_header(header, summary, number, view);
  return std::make_unique<JamMessage>(texts_, text_at, stored_length, std::move(subfields), separator,
                                      static_cast<uint32_t>(tail_length),
                                      static_cast<uint32_t>(summary.control_length), view);
}

}  // namespace hopra::msgapi
