// hopra-fuzz-seeds: writes the self-made seed inputs of the fuzz targets into DIR/<target>/ (the
// committed corpus under fuzz/corpus was made with it), a few good and a few damaged inputs each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "area_writer.h"
#include "msgapi/squish_area.h"
#include "platform/little_endian.h"

namespace {

namespace fs = std::filesystem;
using hopra::area_writer::MessageToWrite;

// The DIR argument. main sets it before the first seed function runs, since seed() and the
// temporary message bases build their paths from it.
fs::path Root;

// Opening the file truncates it, so a second run replaces seeds of the same name. Seeds whose name
// is no longer written here stay in the directory.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = Root / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Low byte first, and bits above the sixteenth are dropped: 0x1234 becomes 34 12. Callers cast
// negative numbers to unsigned, so -1 becomes FF FF.
std::string u16(unsigned value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)}; }
std::string u32(uint32_t value) { return u16(value & 0xFFFF) + u16(value >> 16); }

// Overwrites four bytes in place, so the length and all other offsets stay as they were. The
// caller must make sure that at + 4 lies within the string.
void put32(std::string& bytes, size_t at, uint32_t value) {
  hopra::put_u32(reinterpret_cast<unsigned char*>(bytes.data()) + at, value);
}

// An echo message as tossers store it: kludges, body, tear line, origin, SEEN-BY, ^APATH: lines.
MessageToWrite echo_message(const std::string& origin, const std::string& paths) {
  MessageToWrite msg;
  msg.from = "Ivan Petrov";
  msg.to = "All";
  msg.subject = "Re: routes";
  msg.date_text = "19 Apr 12  19:51:02";
  msg.date_written = {0x4093, 0x9E61};
  msg.date_arrived = {0x4093, 0x9E62};
  msg.orig = {2, 250, 5, 0};
  msg.control = {"MSGID: 2:250/5 4f905d2e", "TZUTC: 0300"};
  // `paths` goes in as it stands, so callers pass whole lines with their ^A and closing CR, or
  // nothing. The final NUL is added as a counted string because a literal's own terminator would
  // not become part of the text.
  msg.text = "Hello All!\r\rThe feed is back.\r\r--- GoldED+/LNX\r * Origin: " + origin +
             "\rSEEN-BY: 250/5 100 200\r" + paths + std::string(1, '\0');
  return msg;
}

// ---- route: one settings byte, then the text ----
void route_seeds() {
  const std::string path = "\x01PATH: ";
  const std::string top = std::string(1, '\x02');  // hoprap, reporting node 2:250/100
  const std::string both = "\r * Origin: The Node (2:250/5)\r" + path + "250/5 200\r" + path + "300/5 6\r";
  seed("route", "two-path-lines", top + "Hello\r" + both);
  seed("route", "hopra2", std::string(1, '\x03') + "Hello\r" + both);
  seed("route", "no-reporting-node", std::string(1, '\x00') + "Hello\r" + both);
  seed("route", "origin-point-inserted",
       top + "x\r * Origin: Point (2:250/100.5)\r" + path + "250/100 200\r");
  seed("route", "origin-point-replaces-first", std::string(1, '\x06') +
       "x\r * Origin: (remark) Point (2:250/100.5)\r" + path + "250/5 100\r");
  seed("route", "path-before-origin",
       top + "x\r" + path + "1/1\r * Origin: A (3:711/401.7)\n * Origin: B (250/100)\r" + path + "250/100\n");
  seed("route", "blanks-and-lf", top + "x\n" + path + "  250/100   200 \n" + path + "5\r");
  seed("route", "short", top + "abcdef");
  seed("route", "unterminated-path", top + "x\r" + path + "250/1 2 3");
  // The NUL is a string of its own: written inside the literal, it would end the literal's
  // conversion and the rest of the line would be missing.
  seed("route", "nul-inside", top + "x\r * Origin: A (2:250/5)" + std::string(1, '\0') + "\r" + path + "250/5\r");
  seed("route", "long-origin-without-cr", top + "x\n * Origin: " + std::string(300, 'o') + " (2:250/5)");
  std::string entries;
  // Builds " 1 2 ... 49". Dropping the first two characters leaves the 48 numbers from 2 on, which
  // make 49 entries with the leading 250/1. The whole string makes 50.
  for (int i = 1; i <= 49; ++i) entries += " " + std::to_string(i);
  seed("route", "49-entries", top + "x\r" + path + "250/1" + entries.substr(2) + "\r");
  seed("route", "50-entries", top + "x\r" + path + "250/1" + entries + "\r");
  // 70000 and 99999 don't fit in 16 bits; their low 16 bits are 4464 and 34463, the latter
  // negative when taken as signed. The signs in front of the other numbers are part of the test
  // too.
  seed("route", "wrapping-numbers", std::string(1, '\x0E') + "x\r * Origin: (-1:70000/+5.-0)\r" + path + "99999/-1\r");
}

// ---- text_date: the 20-byte field ----
void text_date_seeds() {
  // 19 characters and the NUL fill the 20 bytes exactly. The forms with one blank or a one-digit
  // day come out a byte shorter.
  seed("text_date", "two-blanks", std::string("01 Jan 93  12:30:45") + '\0');
  seed("text_date", "one-blank", std::string("19 Apr 12 19:51:02") + '\0');
  seed("text_date", "year-05", std::string("05 Dec 05  23:59:59") + '\0');
  seed("text_date", "one-digit-day", std::string("1 Jan 93  12:30:45") + '\0');
  seed("text_date", "lower-case-month", std::string("01 jan 93  12:30:45") + '\0');
  seed("text_date", "letters-for-digits", std::string("AB Jun 9x  1a:-3:+5") + '\0');
  // The X takes the place of the NUL, so the 20 bytes hold no terminator and a reader has to stop
  // at the field's width.
  seed("text_date", "fills-the-field", "31 Dec 99  23:59:59X");
  seed("text_date", "empty", "");
}

// ---- history: the file ----
std::string history_record(uint32_t fingerprint, int32_t date, const std::vector<std::vector<int>>& nodes) {
  // The fixed part is 10 bytes: fingerprint at 0, node count at 4, date at 6. Each node adds four
  // 16-bit fields, so a record with three nodes is 10 + 24 = 34 bytes long. The seeds below patch
  // and cut by these offsets.
  std::string bytes = u32(fingerprint) + u16(static_cast<unsigned>(nodes.size())) + u32(static_cast<uint32_t>(date));
  for (const auto& n : nodes)
    for (int field : n) bytes += u16(static_cast<unsigned>(field) & 0xFFFF);
  return bytes;
}

void history_seeds() {
  // 32 bytes: the version, then zeros.
  const std::string header = std::string(1, '\x01') + std::string(31, '\0');
  std::string reserved = header;
  // A byte other than zero in the header lets the target's comparison of the kept header notice
  // when these bytes are not carried over.
  reserved[5] = 'r';
  const std::string records =
      history_record(0x71F3F2DC, 726710400, {{2, 250, 5, 0}, {0, 250, 200, 0}, {2, 250, 100, 0}}) +
      history_record(0x12345678, 726710000, {}) +
      history_record(0xFFFFFFFC, 726700000, {{2, 250, 100, 5}, {2, 250, 100, 0}});
  seed("history", "header-only", header);
  seed("history", "records", reserved + records);
  seed("history", "version-0", std::string(32, '\0') + records);
  seed("history", "version-2", std::string(1, '\x02') + std::string(31, '\0') + records);
  seed("history", "empty", "");
  seed("history", "short-header", header.substr(0, 10));
  // 20 bytes are the fixed part, the first node and two bytes of the second node.
  seed("history", "cut-inside-nodes", header + records.substr(0, 20));
  // 7 bytes end after the first byte of the date, with the count already complete.
  seed("history", "cut-inside-fixed-part", header + records.substr(0, 7));
  std::string count51 = header + history_record(1, 2, {});
  // Low byte of the count, at offset 4 of the record behind the 32-byte header. The seed appends
  // 51 * 8 bytes so that all the nodes are present and the end of the file can't be what damages
  // the record.
  count51[32 + 4] = 51;
  seed("history", "count-51", count51 + std::string(51 * 8, '\0'));
  std::string negative = header + history_record(1, 2, {});
  // High byte of the count: FF00 is -256 as a signed 16-bit number.
  negative[32 + 5] = '\xFF';
  seed("history", "count-negative", negative);
  // A route through a loop (246/12 249/88 250/1 249/88 250/1) and one that came back to its origin.
  seed("history", "loops",
       header +
           history_record(0x0BADF00D, 726710400,
                          {{2, 246, 12, 0}, {2, 249, 88, 0}, {2, 250, 1, 0}, {2, 249, 88, 0}, {2, 250, 1, 0}}) +
           history_record(0x0BADF00E, 726710500, {{2, 250, 100, 0}, {2, 250, 5, 0}, {0, 250, 100, 0}}));
}

// ---- msg_area: a count byte, then 16-bit lengths and files (2.MSG, 10.msg, 1.MSG, 010.MSG) ----
std::string msg_container(const std::vector<std::string>& files) {
  // The count byte holds one less than the number of files, so the list must not be empty.
  std::string bytes(1, static_cast<char>(files.size() - 1));
  for (size_t i = 0; i < files.size(); ++i) {
    // The last file has no length and runs to the end of the input. The others must stay below
    // 65536 bytes for their length to be right.
    if (i + 1 < files.size()) bytes += u16(static_cast<unsigned>(files[i].size()));
    bytes += files[i];
  }
  return bytes;
}

void msg_area_seeds() {
  const std::string good = hopra::area_writer::msg_file_bytes(
      echo_message("The Node (2:250/5)", "\x01PATH: 250/5 200\r"));
  std::string no_nul = good;
  no_nul.pop_back();
  seed("msg_area", "one-message", msg_container({good}));
  // The last two files are cut on either side of the 190-byte .MSG header: one byte short of it,
  // and the header with no text behind it.
  seed("msg_area", "four-files", msg_container({good, no_nul, good.substr(0, 189), good.substr(0, 190)}));
  seed("msg_area", "header-only-and-empty", msg_container({good.substr(0, 190), ""}));
  seed("msg_area", "shorter-than-header", msg_container({good.substr(0, 100)}));
}

// ---- squish_area: 16-bit .SQI length, .SQI, .SQD ----
std::string squish_container(const std::string& sqi, const std::string& sqd) {
  // Only the index carries a length, so it must stay below 65536 bytes; the data file is whatever
  // follows.
  return u16(static_cast<unsigned>(sqi.size())) + sqi + sqd;
}

void squish_seeds() {
  namespace bf = hopra::msgapi::squish_base_field;
  namespace ff = hopra::msgapi::squish_frame_field;
  // The writer works on real files, so the base is built under Root, read back and removed before
  // the seeds are written. Each damaged seed below starts from a fresh copy of these bytes and
  // changes one thing.
  const fs::path base = Root / "squish-base";
  hopra::area_writer::SquishWriter writer;
  bool ok = writer.create(base.string());
  // Once a step fails, the && skips all later ones, so the error reported below belongs to the
  // step that failed.
  ok = ok && writer.append(echo_message("The Node (2:250/5)", "\x01PATH: 250/5 200\r"));
  ok = ok && writer.append(echo_message("Point (2:250/100.5)", "\x01PATH: 250/100\r"), 40);
  ok = ok && writer.append(echo_message("Other (1:1/1)", "\x01PATH: 1/1 2 3\r\x01PATH: 4/4\r"));
  ok = ok && writer.finish();
  if (!ok) {
    std::fprintf(stderr, "hopra-fuzz-seeds: %s\n", writer.error().c_str());
    std::exit(1);
  }
  const std::string sqd = read_whole(base.string() + ".sqd");
  const std::string sqi = read_whole(base.string() + ".sqi");
  fs::remove(base.string() + ".sqd");
  fs::remove(base.string() + ".sqi");
  // Index records are 12 bytes long and begin with the frame offset, so offset 12 gives the place
  // of the second message's frame in the .sqd. The patches below add field offsets to it.
  const uint32_t second = hopra::get_u32(reinterpret_cast<const unsigned char*>(sqi.data()) + 12);

  seed("squish_area", "three-messages", squish_container(sqi, sqd));
  seed("squish_area", "empty-base", squish_container("", sqd.substr(0, 256)));
  std::string header_size = sqd;
  header_size[bf::FRAME_HEADER_SIZE] = 27;
  seed("squish_area", "bad-frame-header-size", squish_container(sqi, header_size));
  std::string counts = sqd;
  // Three messages were appended, so a highest message of 4 contradicts the index.
  put32(counts, bf::HIGH_MSG, 4);
  seed("squish_area", "counts-disagree", squish_container(sqi, counts));
  std::string index_past = sqi;
  put32(index_past, 12, static_cast<uint32_t>(sqd.size() + 100));
  seed("squish_area", "index-past-data", squish_container(index_past, sqd));
  std::string bad_id = sqd;
  bad_id[second + ff::ID] = 'X';
  seed("squish_area", "bad-frame-id", squish_container(sqi, bad_id));
  std::string msg_past_frame = sqd;
  // One more than the frame length is the smallest message length that no longer fits.
  put32(msg_past_frame, second + ff::MSG_LENGTH, hopra::get_u32(reinterpret_cast<const unsigned char*>(sqd.data()) + second + ff::FRAME_LENGTH) + 1);
  seed("squish_area", "message-longer-than-frame", squish_container(sqi, msg_past_frame));
  std::string control_past = sqd;
  // So close to 2^32 that adding 256 or more in 32 bits wraps round to a small number; a bounds
  // test has to hold against that as well.
  put32(control_past, second + ff::CONTROL_LENGTH, 0xFFFFFF00);
  seed("squish_area", "control-longer-than-message", squish_container(sqi, control_past));
  std::string frame_past = sqd;
  put32(frame_past, second + ff::FRAME_LENGTH, 0x7FFFFFFF);
  seed("squish_area", "frame-past-end-of-file", squish_container(sqi, frame_past));
  seed("squish_area", "cut-data", squish_container(sqi, sqd.substr(0, sqd.size() - 30)));
  // 30 bytes are two whole 12-byte records and half of the third.
  seed("squish_area", "short-index-record", squish_container(sqi.substr(0, 30), sqd));
}

// ---- jam_area: 16-bit .jdx length, .jdx, 16-bit .jdt length, .jdt, .jhr ----
std::string jam_container(const std::string& jdx, const std::string& jdt, const std::string& jhr) {
  // The target reads both lengths as 16-bit numbers, so index and texts must each stay below 65536
  // bytes. The headers need no length because they come last.
  return u16(static_cast<unsigned>(jdx.size())) + jdx + u16(static_cast<unsigned>(jdt.size())) + jdt + jhr;
}

void jam_seeds() {
  const fs::path base = Root / "jam-base";
  hopra::area_writer::JamWriter writer;
  bool ok = writer.create(base.string());
  ok = ok && writer.append(echo_message("The Node (2:250/5)", "\x01PATH: 250/5 200\r"));
  // The hole takes an index record without a message, so the messages after it sit one record
  // further on.
  ok = ok && writer.append_hole();
  ok = ok && writer.append(echo_message("Point (2:250/100.5)", "\x01PATH: 250/100\r"));
  ok = ok && writer.append(echo_message("Other (1:1/1)", "\x01PATH: 1/1 2 3\r\x01PATH: 4/4\r"));
  hopra::area_writer::JamMessageToWrite in_text = hopra::area_writer::jam_message(echo_message("X (2:250/7)", ""));
  // Added after the conversion by jam_message, so this path line goes into the text directly.
  in_text.text += "\x01PATH: 250/7\r";
  ok = ok && writer.append(in_text);
  ok = ok && writer.finish();
  if (!ok) {
    std::fprintf(stderr, "hopra-fuzz-seeds: %s\n", writer.error().c_str());
    std::exit(1);
  }
  const std::string jhr = read_whole(base.string() + ".jhr");
  const std::string jdt = read_whole(base.string() + ".jdt");
  const std::string jdx = read_whole(base.string() + ".jdx");
  // The writer's .jlr file is removed with the rest, though no seed contains it.
  for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(base.string() + extension);
  // Index records are 8 bytes with the header offset in the second four. Record 0 is the first
  // message and record 1 the hole, so record 2 leads to the header of the message from the point.
  const uint32_t third = hopra::get_u32(reinterpret_cast<const unsigned char*>(jdx.data()) + 2 * 8 + 4);

  seed("jam_area", "four-messages-and-a-hole", jam_container(jdx, jdt, jhr));
  // 1024 bytes are the fixed header of a JAM base, with no message header behind it.
  seed("jam_area", "empty-base", jam_container("", "", jhr.substr(0, 1024)));
  std::string signature = jhr;
  signature[2] = 'N';
  seed("jam_area", "bad-base-signature", jam_container(jdx, jdt, signature));
  std::string numbered = jhr;
  // Offset 20 holds the number of the first message. The target's model lets numbers run up to
  // 0x7FFFFFFF, so only two index records still get one: 0x7FFFFFFE and 0x7FFFFFFF.
  put32(numbered, 20, 0x7FFFFFFE);
  seed("jam_area", "numbers-at-the-end-of-32-bits", jam_container(jdx, jdt, numbered));
  std::string deleted = jhr;
  // Offset 52 holds the attributes; the top bit, 0x80000000, is the one by which the target's
  // model refuses the message.
  put32(deleted, third + 52, 0x81000010);
  seed("jam_area", "deleted-message", jam_container(jdx, jdt, deleted));
  std::string revision = jhr;
  revision[third + 4] = 2;
  seed("jam_area", "revision-2", jam_container(jdx, jdt, revision));
  std::string subfields_past = jhr;
  // Offset 8 is the length of all subfields together. This value is also above the 1 MiB at which
  // the target's model gives up.
  put32(subfields_past, third + 8, 0x00FFFFFF);
  seed("jam_area", "subfields-past-end-of-file", jam_container(jdx, jdt, subfields_past));
  std::string subfield_long = jhr;
  // The first subfield starts behind the 76-byte fixed header, with its length after four bytes of
  // id. In 32 bits, adding 16 or more to this length wraps to a small number.
  put32(subfield_long, third + 76 + 4, 0xFFFFFFF0);
  seed("jam_area", "subfield-longer-than-header", jam_container(jdx, jdt, subfield_long));
  std::string text_past = jhr;
  put32(text_past, third + 64, 0x7FFFFFFF);
  seed("jam_area", "text-past-end-of-file", jam_container(jdx, jdt, text_past));
  std::string index_past = jdx;
  // Header offset of the first index record; the other records keep leading to good messages.
  put32(index_past, 4, static_cast<uint32_t>(jhr.size() + 100));
  seed("jam_area", "index-past-headers", jam_container(index_past, jdt, jhr));
  seed("jam_area", "cut-headers", jam_container(jdx, jdt, jhr.substr(0, jhr.size() - 30)));
  seed("jam_area", "cut-texts", jam_container(jdx, jdt.substr(0, jdt.size() - 30), jhr));
  // 20 bytes are two whole records and the first half of a third, which must not count as a
  // message.
  seed("jam_area", "short-index-record", jam_container(jdx.substr(0, 20), jdt, jhr));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: hopra-fuzz-seeds DIR\n");
    // 2 stands for wrong usage; a message base that can't be written ends the program with 1.
    return 2;
  }
  Root = argv[1];
  // The seed functions share nothing but Root, so their order is free. When a base can't be
  // written the program ends there, and the seeds of the earlier calls stay on disk.
  route_seeds();
  text_date_seeds();
  history_seeds();
  msg_area_seeds();
  squish_seeds();
  jam_seeds();
  return 0;
}
