// Writers of message areas: FTS-0001 *.MSG files, Squish bases and JAM bases, for the tests, the
// benchmarks and the sample-area tool. This is the one place in the tree where message areas are
// written; the programs themselves only read them (src/msgapi, whose headers describe the bytes).
//
// Paths here are host paths, used as given: the writers serve tools and tests on this host, not the
// system's OS/2 names. Every field is written on its own, little-endian.
//
// Results: the functions return false when a file can't be created or written, with errno set and,
// for the Squish and JAM writers, a message naming the file in error().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/node_addr.h"

namespace hopra::area_writer {

// A DOS packed date and time: date word (day, month, years since 1980), time word (seconds / 2,
// minutes, hours). Stored date word first.
struct PackedStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};

// Packs calendar fields (year 1980 to 2107, seconds rounded down to even).
PackedStamp pack_stamp(int year, int month, int day, int hour, int minute, int second);

// One message to write, in either format.
struct MessageToWrite {
  std::string from;       // at most 36 bytes are kept (a name of 36 fills the field, no NUL)
  std::string to;         // at most 36
  std::string subject;    // at most 72
  std::string date_text;  // at most 20, FTS-0001 form "DD Mon YY  HH:MM:SS"
  PackedStamp date_written;
  PackedStamp date_arrived;
  _node_addr orig;  // *.MSG keeps net and node only
  _node_addr dest;
  uint32_t attributes = 0;  // *.MSG keeps the low 16 bits
  // Kludge lines, without their leading 0x01 and without a line end. A Squish frame keeps them as
  // its control information; a *.MSG file has them at the top of its text, each ended by CR; a JAM
  // header keeps them as subfields.
  std::vector<std::string> control;
  std::string text;  // the text bytes, written as they are (CR line ends, a NUL at the end if wanted)
};

// The bytes of a *.MSG file for `msg`: the 190-byte header, the kludge lines, the text.
std::string msg_file_bytes(const MessageToWrite& msg);

// How far back from the clock the *.MSG files written here are dated (their modification and access
// times): PROCESS leaves a file written within the last few seconds for its next run, as one that a
// tosser may still be writing, and a file written here is whole when the writing returns. An hour.
inline constexpr int WRITTEN_AGE_SECONDS = 3600;

// Dates the file `path` back to WRITTEN_AGE_SECONDS before the clock. False on failure (errno set).
bool date_back(const std::string& path);

// Writes `msg` as the file `<dir>/<number>.MSG`, dated back (date_back); an existing file of that name
// is replaced.
bool write_msg_file(const std::string& dir, uint32_t number, const MessageToWrite& msg);

// Writes `msg` to the file `path` (any name, for tests of names in another case), dated back.
bool write_msg_file_at(const std::string& path, const MessageToWrite& msg);

// The Squish hash of an addressee's name (the index's third field, without the read bit).
uint32_t squish_hash(std::string_view to);

// The control information of a Squish frame for these kludge lines: each line 0x01 and its text, no
// line ends, no NUL at the end (as tossers in the field write it).
std::string squish_control_bytes(const std::vector<std::string>& control);

// Writes a new Squish base, message after message in index order.
//
//   SquishWriter writer;
//   if (!writer.create("/tmp/echo") || !writer.append(msg) || !writer.finish()) ... writer.error()
//
// create() makes <base>.sqd and <base>.sqi (or .SQD and .SQI), replacing existing files. Frames are
// written in order with their chain links; each message gets the next unique id, from 1; finish()
// writes the base header and closes both files. A writer destroyed before finish() leaves an
// unfinished base behind (its header is zeros, so readers refuse it).
class SquishWriter {
 public:
  enum class Extension { lower, upper };

  SquishWriter() = default;
  ~SquishWriter();
  SquishWriter(const SquishWriter&) = delete;
  SquishWriter& operator=(const SquishWriter&) = delete;

  bool create(const std::string& base, Extension extension = Extension::lower);
  // Appends one message. `slack` bytes of unused room (zeros) follow it in its frame.
  bool append(const MessageToWrite& msg, uint32_t slack = 0);
  bool finish();

  const std::string& error() const { return error_; }
  uint32_t messages() const { return count_; }

 private:
  bool fail(const std::string& what, const std::string& file);
  bool flush_pending(uint32_t next_frame);

  FILE* data_ = nullptr;
  FILE* index_ = nullptr;
  std::string data_name_;
  std::string index_name_;
  std::string pending_;  // the last frame, written once the next one's offset (or none) is known
  uint64_t pending_at_ = 0;
  uint64_t end_ = 0;  // where the next frame goes
  uint64_t first_frame_ = 0;
  uint32_t count_ = 0;
  std::string error_;
};

// ---- JAM ----

// One subfield of a JAM message header: its id (msgapi::jam_subfield) and its data.
struct JamSubfield {
  uint16_t id = 0;
  std::string data;
};

// A message as a JAM base holds it: the header fields a writer sets, the subfields in the order
// given, and the .jdt text as it is. Dates are JAM dates (jam_date).
struct JamMessageToWrite {
  uint32_t attributes = 0;  // JAM attribute bits (msgapi::jam_attribute)
  uint32_t date_written = 0;
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t reply_to = 0;
  uint32_t reply_1st = 0;
  std::vector<JamSubfield> subfields;
  std::string text;
};

// The JAM date of calendar fields (month 1 to 12): the wall-clock time they name counted as if it were
// UTC, as JAM stores dates. Years 1970 to 2106.
uint32_t jam_date(int year, int month, int day, int hour, int minute, int second);

// The CRC-32 that JAM keeps of names and ids: the reflected CRC (polynomial 0xEDB88320, started at
// 0xFFFFFFFF, not inverted at the end) of the text with A-Z taken as a-z. jam_crc("All") is C4E78E22.
uint32_t jam_crc(std::string_view text);

// `msg` as a tosser stores it in a JAM base:
//   - subfields SENDERNAME, RECEIVERNAME, SUBJECT, OADDRESS (orig, "zone:net/node[.point]") and, when
//     dest has a net, DADDRESS; then a subfield for each kludge line, those of control and then those
//     of the text: "MSGID: x", "REPLY: x" and "PID: x" as MSGID, REPLYID and PID holding x, any other
//     (PATH aside) as FTSKLUDGE holding the line;
//     then a SEENBY2D subfield for each "SEEN-BY: " line of the text and a PATH2D subfield for each
//     "\x01PATH: " line, holding what follows the lead-in;
//   - the text: what is left of msg.text up to its first NUL once those lines are taken out (a line is
//     what follows the start of the text or a CR, up to and with the next CR);
//   - DateWritten from the date text (read as FTS-0001 "DD Mon YY  HH:MM:SS", or with one blank
//     before the time), or from the packed date written where the text isn't such a date;
//     DateProcessed from the packed date arrived (0 where both its words are 0);
//   - the attribute bits that FTS-0001 and JAM share, moved to their JAM bits.
// A message of the sample area comes back from the JAM reader as the same header fields and text.
JamMessageToWrite jam_message(const MessageToWrite& msg);

// Writes a new JAM base, message after message in index order.
//
//   JamWriter writer;
//   if (!writer.create("/tmp/echo") || !writer.append(msg) || !writer.finish()) ... writer.error()
//
// create() makes <base>.jhr, .jdt, .jdx and an empty .jlr (or .JHR ...), replacing existing files.
// Message i (from 0) of the index gets the number base_number + i; headers and texts are appended in
// order, each header with its number, text offset and length, the CRCs as JAM defines them, the
// index record with the CRC of the addressee. finish() writes the base header (created at
// `date_created`, the number of messages not deleted, a modification counter of one a message) and
// closes the files. A writer destroyed before finish() leaves an unfinished base behind (its base
// header is zeros, so readers refuse it).
class JamWriter {
 public:
  enum class Extension { lower, upper };

  JamWriter() = default;
  ~JamWriter();
  JamWriter(const JamWriter&) = delete;
  JamWriter& operator=(const JamWriter&) = delete;

  bool create(const std::string& base, Extension extension = Extension::lower, uint32_t base_number = 1,
              uint32_t date_created = 0);
  bool append(const MessageToWrite& msg) { return append(jam_message(msg)); }
  bool append(const JamMessageToWrite& msg);
  // An index record FFFFFFFF FFFFFFFF: a number without a message, as a packer leaves one.
  bool append_hole();
  bool finish();

  const std::string& error() const { return error_; }
  uint32_t messages() const { return count_; }  // index records written, holes included

 private:
  bool fail(const std::string& what, const std::string& file);
  bool write(FILE* file, const std::string& name, const void* bytes, size_t length);

  FILE* headers_ = nullptr;
  FILE* texts_ = nullptr;
  FILE* index_ = nullptr;
  std::string headers_name_;
  std::string texts_name_;
  std::string index_name_;
  uint64_t headers_end_ = 0;
  uint64_t texts_end_ = 0;
  uint32_t base_number_ = 1;
  uint32_t date_created_ = 0;
  uint32_t count_ = 0;
  uint32_t active_ = 0;
  std::string error_;
};

}  // namespace hopra::area_writer
