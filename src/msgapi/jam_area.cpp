// Area type 3: reading JAM message bases, every offset and length checked before it is used.
#include "msgapi/jam_area.h"

#include <algorithm>
#include <bit>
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
constexpr unsigned char CR = 0x0D;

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
bool for_each_subfield(const unsigned char* block, size_t length, Visit&& visit) {
  namespace sf = jam_subfield_field;
  size_t at = 0;
  while (length - at >= JAM_SUBFIELD_HEADER_SIZE) {
    const unsigned char* p = block + at;
    const uint32_t id = get_u16(p + sf::LO_ID) | uint32_t{get_u16(p + sf::HI_ID)} << 16;
    const uint32_t data_length = get_u32(p + sf::DATA_LENGTH);
    at += JAM_SUBFIELD_HEADER_SIZE;
    if (data_length > length - at) return false;
    visit(Subfield{id, block + at, data_length});
    at += data_length;
  }
  return at == length;  // else what is left is shorter than a subfield's header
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

// The first subfield of a kind the header record takes: its data, null while there is none, and its
// length, set with the data and looked at only then (a summary is made for every message: only what
// must start known is set).
struct FirstSubfield {
  const unsigned char* data = nullptr;
  uint32_t length;
};

// What one walk over a message's subfields finds: whether they are whole, the lengths of the lines
// they add to the text and of the control information, and the first subfield of each kind the
// header record takes. The walk rebuilds the lines too, while they fit a window.
struct SubfieldSummary {
  bool whole = false;
  uint64_t lines_length = 0;
  uint64_t seen_by_length = 0;  // of the SEEN-BY lines, which come first
  uint64_t control_length = 0;
  FirstSubfield sender, receiver, subject, orig, dest;
};

// Adds the line of `LeadIn`, the subfield's data and a CR to `lines`, which the caller keeps within a
// window's size. (The lead-in is a constant, whose copy the compiler writes out in place.)
template <const std::string_view& LeadIn>
void add_line(RebuiltLines& lines, const Subfield& f) {
  const size_t line = LeadIn.size() + size_t{f.length} + LINE_END.size();
  if (lines.bytes.size() - lines.length < line) {
    const size_t doubled = std::min(2 * lines.bytes.size(), platform::WindowedFile::WINDOW_SIZE);
    lines.bytes.resize(std::max(lines.length + line, doubled));
  }
  unsigned char* out = lines.bytes.data() + lines.length;
  std::memcpy(out, LeadIn.data(), LeadIn.size());
  std::memcpy(out + LeadIn.size(), f.data, f.length);
  out[line - 1] = CR;
  lines.length += line;
}

// Walks a message's subfields once: their summary, and their SEEN-BY and ^APATH: lines into
// `seen_by_lines` and `path_lines` as long as the lines fit a window (a text longer than that is never
// offered in memory).
SubfieldSummary summarize(const unsigned char* block, size_t length, RebuiltLines& seen_by_lines,
                          RebuiltLines& path_lines) {
  SubfieldSummary summary;
  seen_by_lines.length = 0;
  path_lines.length = 0;
  const auto take_first = [](FirstSubfield& first, const Subfield& f) {
    if (first.data == nullptr) first = FirstSubfield{f.data, f.length};
  };
  // The length of a subfield's line, added to the lines' length.
  const auto count_line = [&](std::string_view lead_in, const Subfield& f) {
    const uint64_t line = lead_in.size() + uint64_t{f.length} + LINE_END.size();
    summary.lines_length += line;
    return line;
  };
  const auto lines_fit = [&] { return summary.lines_length <= platform::WindowedFile::WINDOW_SIZE; };
  summary.whole = for_each_subfield(block, length, [&](const Subfield& f) {
    std::string_view lead_in;
    switch (f.id) {
      case jam_subfield::SENDERNAME: take_first(summary.sender, f); break;
      case jam_subfield::RECEIVERNAME: take_first(summary.receiver, f); break;
      case jam_subfield::SUBJECT: take_first(summary.subject, f); break;
      case jam_subfield::OADDRESS: take_first(summary.orig, f); break;
      case jam_subfield::DADDRESS: take_first(summary.dest, f); break;
      case jam_subfield::SEENBY2D:
        summary.seen_by_length += count_line(SEEN_BY_LEAD_IN, f);
        if (lines_fit()) add_line<SEEN_BY_LEAD_IN>(seen_by_lines, f);
        break;
      case jam_subfield::PATH2D:
        count_line(PATH_LEAD_IN, f);
        if (lines_fit()) add_line<PATH_LEAD_IN>(path_lines, f);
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

  // The length of the whole stream so far.
  uint64_t added() const { return at_; }

 private:
  uint64_t at_ = 0;
  uint64_t from_;
  uint64_t end_;
  unsigned char* out_;
};

// The lines rebuilt from the subfields: SEEN-BY lines, then ^APATH: lines.
void rebuilt_lines(const unsigned char* block, size_t length, PieceSink& sink) {
  const auto add_lines = [&](uint16_t id, std::string_view lead_in) {
    for_each_subfield(block, length, [&](const Subfield& f) {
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
void control_lines(const unsigned char* block, size_t length, PieceSink& sink) {
  for_each_subfield(block, length, [&](const Subfield& f) {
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

// The calendar date of a day counted from 1 January 1970, by eras of 400 years counted from 1 March
// 0000.
JamDay split_day(uint32_t days) {
  const uint32_t z = days + 719468;
  const uint32_t era = z / 146097;
  const uint32_t day_of_era = z - era * 146097;
  const uint32_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const uint32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const uint32_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
  JamDay d;
  d.days = days;
  d.day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  d.month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  d.year = year_of_era + era * 400 + (d.month <= 2 ? 1 : 0);
  return d;
}

// A date of that day and its time of day.
Calendar on_day(const JamDay& d, uint32_t date) {
  const uint32_t seconds = date % 86400;
  const uint32_t hour = seconds / 3600;
  const uint32_t minute = (seconds - hour * 3600) / 60;
  return Calendar{d.year, d.month, d.day, hour, minute, seconds - hour * 3600 - minute * 60};
}

Calendar split_date(uint32_t date) { return on_day(split_day(date / 86400), date); }

// The same, the day taken from `last` when it is the day split last, and kept there otherwise: a
// base's messages come in runs of a day, and a message's dates most often fall on the same one.
Calendar split_date(uint32_t date, JamDay& last) {
  if (date / 86400 != last.days) last = split_day(date / 86400);
  return on_day(last, date);
}

// The two digits of each number from 0 to 99, "00" to "99".
struct TwoDigits {
  char digits[200];
};

constexpr TwoDigits two_digits_table() {
  TwoDigits t{};
  for (uint32_t n = 0; n < 100; ++n) {
    t.digits[2 * n] = static_cast<char>('0' + n / 10);
    t.digits[2 * n + 1] = static_cast<char>('0' + n % 10);
  }
  return t;
}

constexpr TwoDigits TWO_DIGITS = two_digits_table();

// The date text of a split date, "DD Mon YY  HH:MM:SS" and a NUL, into `text` (20 bytes).
void calendar_text(const Calendar& c, char* text) {
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Every number written is below 100: a day of the month, a year's last two digits, an hour, a
  // minute or a second.
  const auto two_digits = [&](size_t at, uint32_t value) {
    std::memcpy(text + at, TWO_DIGITS.digits + 2 * value, 2);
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

// The packed stamp of a split date (0 before 1980).
uint32_t packed_stamp(const Calendar& c) {
  if (c.year < 1980) return 0;
  const uint32_t date_word = (c.year - 1980) << 9 | c.month << 5 | c.day;
  const uint32_t time_word = c.hour << 11 | c.minute << 5 | c.second / 2;
  return date_word | time_word << 16;
}

// Reads a decimal number from `at` on, before `end`, wrapping to 16 bits, and moves `at` past it;
// false when there is no digit there.
bool address_number(const unsigned char*& at, const unsigned char* end, uint16_t& value) {
  const unsigned char* const start = at;
  unsigned number = 0;
  for (; at != end && static_cast<unsigned>(*at - '0') <= 9; ++at) {
    number = number * 10u + static_cast<unsigned>(*at - '0');
  }
  value = static_cast<uint16_t>(number);
  return at != start;
}

}  // namespace

// Where a message's subfields are kept: in the window of the .jhr, read again through it when they are
// needed (a header whose subfields are larger than half the window is copied into the message
// instead, and kept with them). The opener fills the header record.
class JamMessage final : public KeptMessage {
 public:
  explicit JamMessage(std::shared_ptr<JamFiles> files) : files_(std::move(files)) {}

  // The message opened: the walk that checked its subfields, where they and its text are, and what
  // the lines rebuilt from them add.
  void fill(uint64_t walk, uint64_t subfields_at, uint32_t subfields_length, std::vector<unsigned char> own_header,
            uint64_t text_at, uint32_t stored_length, bool separator, uint32_t seen_by_length, uint32_t tail_length,
            uint32_t control_length) {
    walk_ = walk;
    subfields_at_ = subfields_at;
    text_at_ = text_at;
    subfields_length_ = subfields_length;
    stored_length_ = stored_length;
    seen_by_length_ = seen_by_length;
    tail_length_ = tail_length;
    control_length_ = control_length;
    separator_ = separator;
    own_header_ = std::move(own_header);
  }

  unsigned char* record() { return record_; }

  uint32_t text_length() const override { return stored_length_ + tail_length_; }
  uint32_t control_length() const override { return control_length_; }

  // A text without rebuilt lines is the one in the window of the .jdt; with them, the two are put
  // together in the area's buffer, for texts no longer than the window: the lines as the walk at the
  // opening rebuilt them while no other message has been opened since, else rebuilt again from the
  // subfields.
  const unsigned char* text_in_memory() override {
    if (stored_length_ > platform::WindowedFile::WINDOW_SIZE / 2) return nullptr;
    const unsigned char* stored = stored_length_ == 0 ? nullptr : files_->texts.view(text_at_, stored_length_);
    if (stored_length_ != 0 && stored == nullptr) return nullptr;
    if (tail_length_ == 0) return stored;
    const size_t length = text_length();
    if (length > platform::WindowedFile::WINDOW_SIZE) return nullptr;
    const bool kept = rebuilt_lines_kept();
    const unsigned char* block = kept ? nullptr : subfields();
    if (!kept && block == nullptr) return nullptr;
    std::vector<unsigned char>& joined = files_->joined;
    if (joined.size() < length) joined.resize(length);  // as long as the longest text offered
    if (stored_length_ != 0) std::memcpy(joined.data(), stored, stored_length_);
    if (kept) {
      put_kept_tail(joined.data() + stored_length_);
    } else if (!join_tail(block, joined.data() + stored_length_)) {
      return nullptr;
    }
    return joined.data();
  }

  int32_t read(unsigned char* header, uint32_t offset, uint32_t bytes, unsigned char* text,
               uint32_t ctrl_len, unsigned char* ctrl) override {
    if (header != nullptr) std::memcpy(header, record_, MSG_HEADER_SIZE);
    const bool wants_control = ctrl != nullptr && ctrl_len != 0;
    const uint32_t length = text_length();
    const bool wants_text = text != nullptr && bytes != 0 && offset < length;
    const uint32_t count = wants_text ? std::min(bytes, length - offset) : 0;
    const bool wants_tail = wants_text && offset + count > stored_length_;
    const unsigned char* block = wants_control || wants_tail ? subfields() : nullptr;
    bool readable = true;
    if (wants_control) {
      const uint32_t asked = std::min(ctrl_len, control_length_);
      PieceSink sink(0, asked, ctrl);
      if (block != nullptr) control_lines(block, subfields_length_, sink);
      // Subfields the .jhr no longer holds as they were when the message was opened can't be read.
      if (block == nullptr || sink.added() != control_length_) {
        std::memset(ctrl, 0, asked);
        readable = false;
      }
    }
    if (!wants_text) return readable ? 0 : -1;
    uint32_t done = 0;
    if (offset < stored_length_) {
      done = std::min(count, stored_length_ - offset);
      // The text was inside the .jdt when the message was opened: a shorter read means it has been cut
      // since, and the message can't be read.
      if (files_->texts.read_at_filled(text_at_ + offset, text, done) != done) {
        std::memset(text + done, 0, count - done);
        return -1;
      }
    }
    if (done < count) {
      const uint64_t tail_offset = offset + done - stored_length_;
      if (block == nullptr || !add_tail(block, tail_offset, count - done, text + done)) {
        std::memset(text, 0, count);
        return -1;
      }
    }
    return readable ? static_cast<int32_t>(count) : -1;
  }

 private:
  // The subfield block, where the message keeps it or as the window of the .jhr holds it now; null
  // when the file no longer holds it.
  const unsigned char* subfields() {
    static constexpr unsigned char NONE = 0;
    if (subfields_length_ == 0) return &NONE;
    if (!own_header_.empty()) return own_header_.data() + JAM_HEADER_SIZE;
    return files_->headers.view(subfields_at_, subfields_length_);
  }

  // Whether the area still holds the lines rebuilt when this message was opened, all of them.
  bool rebuilt_lines_kept() const {
    const size_t separator = separator_ ? 1 : 0;
    return files_->lines_owner == walk_ && files_->seen_by_lines.length == seen_by_length_ &&
           separator + seen_by_length_ + files_->path_lines.length == tail_length_;
  }

  // The separator and the kept rebuilt lines into `out` (tail_length_ bytes).
  void put_kept_tail(unsigned char* out) const {
    if (separator_) *out++ = CR;
    for (const RebuiltLines* lines : {&files_->seen_by_lines, &files_->path_lines}) {
      if (lines->length == 0) continue;  // a buffer never used has no bytes to copy from
      std::memcpy(out, lines->bytes.data(), lines->length);
      out += lines->length;
    }
  }

  // Puts `count` bytes of the separator and the rebuilt lines, from `from` on, into `out`; false when
  // the block no longer gives the lines measured when the message was opened.
  bool add_tail(const unsigned char* block, uint64_t from, uint32_t count, unsigned char* out) const {
    PieceSink sink(from, count, out);
    if (separator_) sink.add(LINE_END);
    rebuilt_lines(block, subfields_length_, sink);
    return sink.added() == tail_length_;
  }

  // The separator and the whole of the rebuilt lines into `out` (tail_length_ bytes), in one walk
  // over the subfields: the SEEN-BY lines from the start, the ^APATH: lines after them. False when
  // the block no longer gives the lines measured when the message was opened.
  bool join_tail(const unsigned char* block, unsigned char* out) const {
    size_t seen_by_at = 0;
    if (separator_) out[seen_by_at++] = CR;
    const size_t seen_by_end = seen_by_at + seen_by_length_;
    size_t path_at = seen_by_end;
    bool fits = true;
    const auto put_line = [&](size_t& at, size_t end, std::string_view lead_in, const Subfield& f) {
      const size_t line = lead_in.size() + size_t{f.length} + LINE_END.size();
      if (!fits || line > end - at) {
        fits = false;
        return;
      }
      std::memcpy(out + at, lead_in.data(), lead_in.size());
      std::memcpy(out + at + lead_in.size(), f.data, f.length);
      out[at + line - 1] = CR;
      at += line;
    };
    for_each_subfield(block, subfields_length_, [&](const Subfield& f) {
      if (f.id == jam_subfield::SEENBY2D) put_line(seen_by_at, seen_by_end, SEEN_BY_LEAD_IN, f);
      if (f.id == jam_subfield::PATH2D) put_line(path_at, tail_length_, PATH_LEAD_IN, f);
    });
    return fits && seen_by_at == seen_by_end && path_at == tail_length_;
  }

  std::shared_ptr<JamFiles> files_;
  uint64_t walk_ = 0;  // the walk of the area that checked this message's subfields
  uint64_t subfields_at_ = 0;
  uint64_t text_at_ = 0;
  uint32_t subfields_length_ = 0;
  uint32_t stored_length_ = 0;   // the .jdt text
  uint32_t seen_by_length_ = 0;  // the rebuilt SEEN-BY lines
  uint32_t tail_length_ = 0;     // the separator and the rebuilt lines
  uint32_t control_length_ = 0;
  bool separator_ = false;
  std::vector<unsigned char> own_header_;
  unsigned char record_[MSG_HEADER_SIZE];
};

namespace {

// Sets `Width` bytes at `p` to zero with plain stores, which the compiler merges into wide ones: a
// clear of the whole width may become a string instruction, whose start costs more than so few bytes.
template <size_t Width>
void clear_field(unsigned char* p) {
  if constexpr (Width >= 4) {
    put_u32(p, 0);
    clear_field<Width - 4>(p + 4);
  } else if constexpr (Width > 0) {
    *p = 0;
    clear_field<Width - 1>(p + 1);
  }
}

// A text field of the header record: the subfield's data cut to its width, padded with NULs. The
// data are copied eight bytes at a time, the last of them as eight bytes that end where the data end
// (over some copied before), a copy the compiler leaves as it is written (one of the whole length it
// may make a string instruction too); data shorter than eight bytes a byte at a time.
template <size_t Width>
void put_text(const FirstSubfield& f, unsigned char* field) {
  clear_field<Width>(field);
  if (f.data == nullptr) return;
  const size_t length = std::min<size_t>(f.length, Width);
  const auto copy_eight = [&](size_t at) {
    put_u32(field + at, get_u32(f.data + at));
    put_u32(field + at + 4, get_u32(f.data + at + 4));
  };
  if (length < 8) {
    for (size_t at = 0; at < length; ++at) field[at] = f.data[at];
    return;
  }
  size_t at = 0;
  for (; at + 8 <= length; at += 8) copy_eight(at);
  if (at < length) copy_eight(length - 8);
}

// Fills the header record of a message from its JAM header and the summary of its subfields: every
// field in turn, from the first byte of the record to its last, each written whole (a text padded
// with NULs, the fields JAM has no value for zero), so that nothing of the record is cleared first.
void map_header(const unsigned char* jam_header, const SubfieldSummary& subfields, uint32_t number,
                JamDay& last_day, unsigned char* record) {
  namespace h = header_field;
  namespace j = jam_header_field;
  static_assert(h::FROM == h::ATTR + 4 && h::TO == h::FROM + h::NAME_WIDTH && h::SUBJECT == h::TO + h::NAME_WIDTH &&
                h::ORIG == h::SUBJECT + h::SUBJECT_WIDTH && h::DEST == h::ORIG + h::ADDR_WIDTH &&
                h::DATE_WRITTEN == h::DEST + h::ADDR_WIDTH && h::DATE_ARRIVED == h::DATE_WRITTEN + h::STAMP_WIDTH &&
                h::UTC_OFFSET == h::DATE_ARRIVED + h::STAMP_WIDTH && h::REPLY_TO == h::UTC_OFFSET + 2 &&
                h::REPLIES == h::REPLY_TO + 4 && h::UMSGID == h::REPLIES + 4 * h::REPLY_COUNT &&
                h::DATE_TEXT == h::UMSGID + 4 && MSG_HEADER_SIZE == h::DATE_TEXT + h::DATE_TEXT_WIDTH &&
                DATE_TEXT_LENGTH + 1 == h::DATE_TEXT_WIDTH,
                "the fields written below cover the record");
  put_u32(record + h::ATTR, jam_message_attributes(get_u32(jam_header + j::ATTRIBUTE)));
  put_text<h::NAME_WIDTH>(subfields.sender, record + h::FROM);
  put_text<h::NAME_WIDTH>(subfields.receiver, record + h::TO);
  put_text<h::SUBJECT_WIDTH>(subfields.subject, record + h::SUBJECT);
  const auto put_address = [&](const FirstSubfield& f, size_t field) {
    if (f.data != nullptr)
      jam_address(f.data, f.length, record + field);
    else
      clear_field<h::ADDR_WIDTH>(record + field);
  };
  put_address(subfields.orig, h::ORIG);
  put_address(subfields.dest, h::DEST);
  // The date written is split once for its stamp and its text.
  const Calendar written = split_date(get_u32(jam_header + j::DATE_WRITTEN), last_day);
  put_u32(record + h::DATE_WRITTEN, packed_stamp(written));
  const Calendar processed = split_date(get_u32(jam_header + j::DATE_PROCESSED), last_day);
  put_u32(record + h::DATE_ARRIVED, packed_stamp(processed));
  put_u16(record + h::UTC_OFFSET, 0);
  put_u32(record + h::REPLY_TO, get_u32(jam_header + j::REPLY_TO));
  put_u32(record + h::REPLIES, get_u32(jam_header + j::REPLY_1ST));
  clear_field<4 * (h::REPLY_COUNT - 1)>(record + h::REPLIES + 4);
  put_u32(record + h::UMSGID, number);
  calendar_text(written, reinterpret_cast<char*>(record + h::DATE_TEXT));
}

}  // namespace

namespace {

// The header record's attribute bits for each value of each of the low three bytes of the JAM
// attribute bits, where all those with an FTS-0001 counterpart lie.
struct AttributeBytes {
  uint16_t bits[3][256];
};

constexpr AttributeBytes attribute_bytes() {
  AttributeBytes t{};
  for (uint32_t byte = 0; byte < 3; ++byte) {
    for (uint32_t value = 0; value < 256; ++value) {
      for (const JamAttributePair& pair : JAM_FTS_ATTRIBUTES) {
        uint16_t& bits = t.bits[byte][value];
        if ((value << (8 * byte) & pair.jam) != 0) bits = static_cast<uint16_t>(bits | pair.fts);
      }
    }
  }
  return t;
}

constexpr bool in_low_three_bytes() {
  for (const JamAttributePair& pair : JAM_FTS_ATTRIBUTES) {
    if (pair.jam >> 24 != 0) return false;
  }
  return true;
}
static_assert(in_low_three_bytes(), "every JAM attribute bit with a counterpart has a byte of the table");

constexpr AttributeBytes ATTRIBUTE_BYTES = attribute_bytes();

}  // namespace

uint32_t jam_message_attributes(uint32_t jam_attributes) {
  const auto bits_of_byte = [&](uint32_t byte) {
    return uint32_t{ATTRIBUTE_BYTES.bits[byte][jam_attributes >> (8 * byte) & 0xFF]};
  };
  return bits_of_byte(0) | bits_of_byte(1) | bits_of_byte(2);
}

bool jam_base_header_usable(const unsigned char* header, uint64_t file_size) {
  if (file_size < JAM_BASE_HEADER_SIZE || !has_signature(header + jam_base_field::SIGNATURE)) return false;
  const uint32_t base_number = get_u32(header + jam_base_field::BASE_MSG_NUM);
  return base_number >= 1 && base_number <= MAX_NUMBER;
}

void jam_date_text(uint32_t date, char* text) { calendar_text(split_date(date), text); }

uint32_t jam_packed_stamp(uint32_t date) { return packed_stamp(split_date(date)); }

void jam_address(const unsigned char* data, size_t length, unsigned char* field) {
  std::memset(field, 0, header_field::ADDR_WIDTH);
  uint16_t parts[4] = {};  // zone, net, node, point
  const unsigned char* at = data;
  const unsigned char* const end = data + length;
  uint16_t first = 0;
  if (!address_number(at, end, first)) return;
  if (at != end && *at == ':') {
    parts[0] = first;
    ++at;
    if (!address_number(at, end, parts[1])) return;
  } else {
    parts[1] = first;
  }
  if (at == end || *at != '/') return;
  ++at;
  if (!address_number(at, end, parts[2])) return;
  if (at != end && *at == '.') {
    ++at;
    address_number(at, end, parts[3]);
  }
  // On a little-endian host the four numbers are the field's bytes as they stand (four stores of
  // 16 bits each the compiler would put together by shuffling bytes).
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(field, parts, sizeof parts);
  } else {
    for (size_t i = 0; i < 4; ++i) put_u16(field + 2 * i, parts[i]);
  }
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
  area->files_ = std::make_shared<JamFiles>(std::move(headers), std::move(texts));
  area->index_ = std::make_unique<platform::WindowedFile>(std::move(index));
  area->index_->never_map();  // 8 bytes a message: mapped, it would be a base's size in memory
  return area;
}

uint32_t JamArea::high_message() const { return records_ == 0 ? 0 : base_number_ + (records_ - 1); }

MessageHandle JamArea::open_message(int /*mode*/, uint32_t number) {
  namespace j = jam_header_field;
  if (number < base_number_ || number - base_number_ >= records_) return nullptr;
  const uint64_t record_at = uint64_t{number - base_number_} * JAM_INDEX_RECORD_SIZE;
  const unsigned char* record = index_->view(record_at, JAM_INDEX_RECORD_SIZE);
  if (record == nullptr) return nullptr;
  const uint32_t header_at = get_u32(record + jam_index_field::HEADER_OFFSET);
  if (header_at == NO_HEADER || header_at < JAM_BASE_HEADER_SIZE) return nullptr;

  platform::WindowedFile& headers = files_->headers;
  const uint64_t headers_size = headers.size();
  if (uint64_t{header_at} + JAM_HEADER_SIZE > headers_size) return nullptr;
  // The header and its subfields where the window holds them; a header whose subfields are too large
  // for it is read into a copy, which the message keeps.
  const auto usable = [](const unsigned char* h) {
    return has_signature(h + j::SIGNATURE) && get_u16(h + j::REVISION) == JAM_REVISION &&
           (get_u32(h + j::ATTRIBUTE) & jam_attribute::DELETED) == 0;
  };
  const unsigned char* header = headers.view(header_at, JAM_HEADER_SIZE);
  if (header == nullptr || !usable(header)) return nullptr;

  const uint32_t subfield_length = get_u32(header + j::SUBFIELD_LEN);
  if (subfield_length > JAM_MAX_SUBFIELD_BYTES ||
      subfield_length > headers_size - header_at - JAM_HEADER_SIZE) {
    return nullptr;
  }
  std::vector<unsigned char> copy;
  const unsigned char* subfields = nullptr;
  if (subfield_length != 0) {
    header = headers.view(header_at, JAM_HEADER_SIZE + size_t{subfield_length});
    if (header != nullptr) {
      subfields = header + JAM_HEADER_SIZE;
    } else {
      copy.resize(JAM_HEADER_SIZE + size_t{subfield_length});
      if (headers.read_at(header_at, copy.data(), copy.size()) != copy.size()) return nullptr;
      header = copy.data();
      subfields = copy.data() + JAM_HEADER_SIZE;
    }
    // Read again with its subfields (the window may have been read anew for them): the header must
    // still be the one checked.
    if (!usable(header) || get_u32(header + j::SUBFIELD_LEN) != subfield_length) return nullptr;
  }
  // The walk takes the area's rebuilt lines over: they are this message's from now on.
  const uint64_t walk = ++files_->opened;
  files_->lines_owner = walk;
  const SubfieldSummary summary = summarize(subfields, subfield_length, files_->seen_by_lines, files_->path_lines);
  if (!summary.whole) return nullptr;

  const uint64_t text_at = get_u32(header + j::TEXT_OFFSET);
  const uint32_t stored_length = get_u32(header + j::TEXT_LENGTH);
  if (stored_length != 0 && text_at + stored_length > files_->texts.size()) return nullptr;

  bool separator = false;
  if (summary.lines_length != 0) {
    const unsigned char* last = stored_length == 0 ? nullptr : files_->texts.view(text_at + stored_length - 1, 1);
    if (stored_length != 0 && last == nullptr) return nullptr;
    separator = stored_length == 0 || (*last != '\r' && *last != '\n');
  }
  const uint64_t tail_length = summary.lines_length + (separator ? 1 : 0);
  if (stored_length + tail_length > MAX_VIEW_LENGTH || summary.control_length > MAX_VIEW_LENGTH) return nullptr;

  // The header and the summary still point into the window or into the copy, which the message takes
  // over as it stands.
  auto message = messages_.take(files_);
  message->fill(walk, uint64_t{header_at} + JAM_HEADER_SIZE, subfield_length, std::move(copy), text_at, stored_length,
                separator, static_cast<uint32_t>(summary.seen_by_length), static_cast<uint32_t>(tail_length),
                static_cast<uint32_t>(summary.control_length));
  map_header(header, summary, number, last_day_, message->record());
  return message;
}

}  // namespace hopra::msgapi
