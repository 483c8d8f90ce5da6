// Tests of the history file: names, version test, records, temporary file and replacement.
#include "history/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/settings.h"
#include "support/node_addr_fields.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;

// A path that can't be opened reads as an empty string, just like an empty file, so the tests
// compare with bytes that are not empty or check existence separately.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary that ends with the statement, so the bytes are flushed and the file is
// closed before the caller's next line opens it. An existing file is truncated first.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test a directory of its own, so the fixed names used below (PathData.Dat, HOPRA2.TMP)
// can't meet those of another test. The directory is removed with whatever temporary and lock
// files the test left in it.
class HistoryFileTest : public test::DefaultSettings<> {
 protected:
  void SetUp() override {
    DefaultSettings::SetUp();
    // HistoryHeader is shared by the whole program: reading a database fills it and write_header
    // writes from it. Without this, the reserved bytes of one test would turn up in the files of
    // the next.
    std::memset(HistoryHeader, 0, sizeof HistoryHeader);
    std::string tmpl = (fs::temp_directory_path() / "hopra-history-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and dir_
    // may be set only after it.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    DefaultSettings::TearDown();
  }

  // The system form of a name in the test directory.
  std::string name(const std::string& leaf) const { return (dir_ / leaf).string(); }

  fs::path dir_;
};

// A whole 32-byte header: the first byte is the version and the rest hold `fill`. Version 1 is the
// one that the reader accepts.
std::string header(unsigned char version, unsigned char fill = 0) {
  std::string h(HISTORY_HEADER_SIZE, static_cast<char>(fill));
  h[0] = static_cast<char>(version);
  return h;
}

// The caller must give at most MAX_PATH_NODES nodes, since the loop copies them into a fixed array
// without a check. Entries past `count` are not set here, so comparisons must stop at `count`.
_path_rec make_record(uint32_t fingerprint, int32_t date, std::vector<_node_addr> nodes) {
  _path_rec r;
  r.fingerprint = fingerprint;
  r.date = date;
  r.count = static_cast<int16_t>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) r.nodes[i] = nodes[i];
  return r;
}

// The stop fingerprint of a database, the database closed again (by its input).
uint32_t stop_fingerprint(const std::string& database) {
  HistoryInput input;
  return read_stop_fingerprint(database, input);
}

// A stop fingerprint of 0 means that there is nothing recorded: the file or its directory is
// missing, or the file ends after its header. Otherwise it is the fingerprint of the first record.
TEST_F(HistoryFileTest, StopFingerprintOfMissingHeaderOnlyAndRecordedDatabases) {
  EXPECT_EQ(stop_fingerprint(name("none.PTH")), 0u);
  EXPECT_EQ(stop_fingerprint(name("no-dir/none.PTH")), 0u);

  write_bytes(dir_ / "header.PTH", header(1, 0xA5));
  EXPECT_EQ(stop_fingerprint(name("header.PTH")), 0u);
  EXPECT_EQ(HistoryHeader[31], 0xA5) << "the reserved bytes are kept for the rewrite";

  // A record of no nodes takes 10 bytes: the fingerprint with its low byte first (78 56 34 12 is
  // 0x12345678), then two bytes of count and four of date, all zero here.
  write_bytes(dir_ / "one.PTH", header(1) + std::string("\x78\x56\x34\x12", 4) + std::string(6, '\0'));
  EXPECT_EQ(stop_fingerprint(name("one.PTH")), 0x12345678u);
}

TEST_F(HistoryFileTest, RecordsAreReadFromTheDescriptorTheStopFingerprintCameFrom) {
  const std::string database = name("PathData.Dat");
  // Two records without nodes, told apart by their dates: 7 in the first and 8 in the second.
  const std::string first = std::string("\x78\x56\x34\x12\x00\x00\x07\x00\x00\x00", 10);
  const std::string second = std::string("\x01\x00\x00\x00\x00\x00\x08\x00\x00\x00", 10);
  write_bytes(database, header(1) + first + second);
  HistoryInput input;
  ASSERT_EQ(read_stop_fingerprint(database, input), 0x12345678u);
  ASSERT_NE(input.stream, nullptr);
  // Another file takes the name: the records still come from the file that was opened.
  write_bytes(dir_ / "other", header(1));
  // The rename gives the name to a file that holds only a header. A reader that opened the name
  // again would report the end at once instead of the two records.
  fs::rename(dir_ / "other", database);
  _path_rec got;
  // The record whose fingerprint was taken as the stop fingerprint is still to be read: this first
  // read returns it, not the second one.
  ASSERT_EQ(read_path_rec(input, got), RecordRead::record);
  EXPECT_EQ(got.fingerprint, 0x12345678u);
  EXPECT_EQ(got.date, 7);
  ASSERT_EQ(read_path_rec(input, got), RecordRead::record);
  EXPECT_EQ(got.date, 8);
  EXPECT_EQ(read_path_rec(input, got), RecordRead::end);
  input.stream.reset();
}

TEST_F(HistoryFileTest, DatabaseThatExistsButCantBeOpenedEndsTheRunNamingTheReason) {
  fs::create_directory(dir_ / "dir.PTH");
  ASSERT_EQ(mkfifo((dir_ / "fifo.PTH").c_str(), 0600), 0);
  const struct {
    const char* leaf;
    const char* reason;
  } cases[] = {{"dir.PTH", "Is a directory"}, {"fifo.PTH", "not a regular file"}};
  // Each death test runs in a child process, so the exit it expects leaves this process and its
  // loop going.
  for (const auto& c : cases) {
    const std::string database = name(c.leaf);
    // A FIFO without a writer would hold a blocking open for ever.
    EXPECT_EXIT(stop_fingerprint(database), ::testing::ExitedWithCode(1),
                "^HOPRA: Unable to read the history file '" + database + "' \\(" + c.reason +
                    "\\); it is unchanged\\.\n$");
  }
  HistoryInput input;
  // open_history itself doesn't end the run: it returns false, leaves the stream null and puts the
  // reason in open_error. The exit seen above comes from read_stop_fingerprint.
  EXPECT_FALSE(open_history(name("fifo.PTH"), input));
  EXPECT_EQ(input.stream, nullptr);
  EXPECT_EQ(input.open_error, platform::NOT_A_REGULAR_FILE);
}

TEST_F(HistoryFileTest, WrongVersionEndsWithError7) {
  // An empty file has no version byte and counts as a wrong version, unlike a missing file, which
  // gives a stop fingerprint of 0.
  for (const std::string& bytes : {header(0), header(2), std::string()}) {
    write_bytes(dir_ / "bad.PTH", bytes);
    const std::string database = name("bad.PTH");
    EXPECT_EXIT(stop_fingerprint(database), ::testing::ExitedWithCode(1),
                "Error 007\a \\*\\*\\*\n"
                "History file '" + database + "' is the wrong version\n");
  }
}

TEST_F(HistoryFileTest, RecordsRoundTripByteForByte) {
  const std::string database = name("round.PTH");
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // With 0x11 in all the header bytes, the file shows which ones write_header sets itself: it must
  // start with 01 11, the version in byte 0 and the reserved bytes as they were.
  std::memset(HistoryHeader, 0x11, sizeof HistoryHeader);
  write_header(out);
  // The limits of the form: negative and largest numbers in the fields, a record without nodes,
  // and one with the full MAX_PATH_NODES.
  const _path_rec records[] = {
      make_record(0xDEADBEEF, -1, {{2, 250, 100, 5}, {0, -2, 32767, 0}}),
      make_record(1, 0, {}),
      make_record(0x80000000, 0x7FFFFFFF, std::vector<_node_addr>(MAX_PATH_NODES, {1, 2, 3, 4})),
  };
  for (const _path_rec& r : records) write_path_rec(out, r);
  std::fclose(out);

  const std::string bytes = read_bytes(database);
  // The header is 32 bytes, and a record is 10 bytes plus 8 for each node: 10 + 2 * 8 = 26, then
  // 10 with no nodes, then 10 + 50 * 8 = 410.
  ASSERT_EQ(bytes.size(), 32u + 26 + 10 + 410);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x01\x11", 2));
  // Fingerprint, count and date come in that order, followed by four 16-bit numbers for each node,
  // all with the low byte first: 250 is FA 00 and -2 is FE FF. The date -1 is four FF bytes.
  EXPECT_EQ(bytes.substr(32, 26), std::string("\xEF\xBE\xAD\xDE\x02\x00\xFF\xFF\xFF\xFF"
                                               "\x02\x00\xFA\x00\x64\x00\x05\x00"
                                               "\x00\x00\xFE\xFF\xFF\x7F\x00\x00", 26));

  HistoryInput in;
  ASSERT_TRUE(open_history(database, in));
  _path_rec got;
  for (const _path_rec& want : records) {
    ASSERT_EQ(read_path_rec(in, got), RecordRead::record);
    EXPECT_EQ(got.fingerprint, want.fingerprint);
    EXPECT_EQ(got.date, want.date);
    ASSERT_EQ(got.count, want.count);
    for (int i = 0; i < got.count; ++i) EXPECT_EQ(got.nodes[i], want.nodes[i]);
  }
  EXPECT_EQ(read_path_rec(in, got), RecordRead::end);
  in.stream.reset();
}

TEST_F(HistoryFileTest, RecordsInPlaceReadAsTheDecodedOnesAcrossBlocks) {
  // Records of every length, several blocks of the reader's worth, the last one cut short: the
  // records taken where they lie in the block and the decoded ones agree field by field, and both
  // stop at the same offset.
  const std::string database = name("PathData.Dat");
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_header(out);
  std::vector<_path_rec> records;
  // Starts at the header's size because the offsets of an input count from the start of the file.
  // After the loop it is the offset of the record that is cut short.
  uint64_t size = HISTORY_HEADER_SIZE;
  for (uint32_t n = 0; size < 1'200'000; ++n) {
    std::vector<_node_addr> nodes;
    // 7 and 51 have no common factor, so any 51 records in a row have each count from 0 to 50
    // once: 0, 7, 14 and so on to 49, then 56 % 51 = 5.
    const int count = static_cast<int>(n * 7 % (MAX_PATH_NODES + 1));
    for (int i = 0; i < count; ++i) {
      nodes.push_back({static_cast<int16_t>(n % 5), static_cast<int16_t>(-static_cast<int>(n % 300)),
                       static_cast<int16_t>(i), static_cast<int16_t>(n % 3)});
    }
    // The multiplication wraps at 32 bits. The multiplier is odd, so different n give different
    // fingerprints, spread over the whole range. The first 500 dates are negative, which tests the
    // sign of the field.
    records.push_back(make_record(n * 2654435761u, static_cast<int32_t>(n) - 500, nodes));
    write_path_rec(out, records.back());
    size += PATH_REC_FIXED_SIZE + NODE_ADDR_SIZE * nodes.size();
  }
  // The 10 fixed bytes and only one of the 24 bytes that 3 nodes need.
  std::fwrite("\x07\x00\x00\x00\x03\x00\x00\x00\x00\x00\x01", 1, 11, out);  // 3 nodes promised
  std::fclose(out);

  HistoryInput decoded_input;
  // Each way of reading has an input of its own, as the stream, the block and the offset move on
  // with each read.
  HistoryInput in_place_input;
  ASSERT_TRUE(open_history(database, decoded_input));
  ASSERT_TRUE(open_history(database, in_place_input));
  _path_rec decoded;
  PathRecBytes in_place;
  for (const _path_rec& want : records) {
    ASSERT_EQ(read_path_rec(decoded_input, decoded), RecordRead::record);
    // The type of the second argument picks the form: a PathRecBytes gets a pointer to the node
    // bytes in the input's block, not a copy. The nodes are therefore decoded before the next
    // read, which may refill the block.
    ASSERT_EQ(read_path_rec(in_place_input, in_place), RecordRead::record);
    ASSERT_EQ(in_place.fingerprint, want.fingerprint);
    ASSERT_EQ(in_place.date, want.date);
    ASSERT_EQ(in_place.count, want.count);
    ASSERT_EQ(decoded.count, want.count);
    _node_addr nodes[MAX_PATH_NODES];
    decode_nodes(in_place.nodes, in_place.count, nodes);
    for (int i = 0; i < want.count; ++i) {
      ASSERT_EQ(nodes[i], want.nodes[i]);
      ASSERT_EQ(decoded.nodes[i], want.nodes[i]);
    }
    ASSERT_EQ(in_place_input.offset, decoded_input.offset);
  }
  EXPECT_EQ(read_path_rec(decoded_input, decoded), RecordRead::damaged);
  EXPECT_EQ(read_path_rec(in_place_input, in_place), RecordRead::damaged);
  // A damaged record doesn't move the offset: it stays at the first byte of that record, which is
  // the place the error report names.
  EXPECT_EQ(in_place_input.offset, size);
  EXPECT_EQ(decoded_input.offset, size);
  EXPECT_STREQ(in_place_input.damage, "is cut short");
  decoded_input.stream.reset();
  in_place_input.stream.reset();
}

TEST_F(HistoryFileTest, DamagedRecordsAreRefusedAtTheirOffset) {
  // A good record of one node (18 bytes) followed by a bad one.
  const std::string good = std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00", 10) + std::string(8, '\x01');
  // The tails in turn: a count of 0x33 = 51, one above the limit; a count of FF FF, which is -1 as
  // a signed number; 3 of the 10 fixed bytes; and a count of 2, which needs 16 node bytes, with
  // only 9 there.
  struct Case {
    std::string tail;
    const char* damage;
  } cases[] = {
      {std::string("\x01\x00\x00\x00\x33\x00\x00\x00\x00\x00", 10), "has a node count outside 0 to 50"},
      {std::string("\x01\x00\x00\x00\xFF\xFF\x00\x00\x00\x00", 10), "has a node count outside 0 to 50"},
      {std::string("\x01\x00\x00", 3), "is cut short"},
      {std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00", 10) + std::string(9, '\0'), "is cut short"},
  };
  for (const Case& c : cases) {
    const std::string database = name("damaged.PTH");
    write_bytes(database, header(1) + good + c.tail);
    HistoryInput in;
    ASSERT_TRUE(open_history(database, in));
    _path_rec got;
    ASSERT_EQ(read_path_rec(in, got), RecordRead::record);
    ASSERT_EQ(read_path_rec(in, got), RecordRead::damaged);
    // The bad record starts after the header and the good record: 32 + 18 = 50.
    EXPECT_EQ(in.offset, 50u);
    EXPECT_STREQ(in.damage, c.damage);
    // The report is put together from what the input holds after the failed read: its name, its
    // offset and its damage.
    EXPECT_EXIT(report_damaged_history(in), ::testing::ExitedWithCode(1),
                "History file '" + database + "' is damaged: the record at byte 50 " + c.damage + "\\.");
    in.stream.reset();
  }
}

TEST_F(HistoryFileTest, ReadErrorIsNotTheEndOfTheFile) {
  // A directory opens as a stream here, and every read of it fails.
  HistoryInput in;
  in.name = dir_.string();
  // The stream is opened by hand, since a database that is a directory is refused before any
  // record is read.
  in.stream.reset(std::fopen(in.name.c_str(), "rb"));
  ASSERT_NE(in.stream, nullptr);
  _path_rec got;
  // If the failed read passed for the end of the file, a history that can't be read would look
  // like one that was read whole, and a rewrite would lose its remaining records.
  EXPECT_EQ(read_path_rec(in, got), RecordRead::damaged);
  EXPECT_STREQ(in.damage, "can't be read");
  in.stream.reset();
}

// The records of `database` after its header copied into `copy` as PROCESS copies them (in runs of
// raw bytes), or one by one decoded and written again: what was copied, the records left out and
// where the copy stopped (0 at the end of the file; the offset, its damage, otherwise).
struct CopyResult {
  // Only the records: copy_history writes no header to the copy.
  std::string bytes;
  unsigned long removed = 0;
  uint64_t damaged_at = 0;
  std::string damage;
};
// The checks in here are EXPECT and not ASSERT because ASSERT returns without a value, which a
// function with a result can't do.
CopyResult copy_history(const std::string& database, const std::string& copy, int64_t cutoff, bool raw) {
  CopyResult result;
  HistoryInput in;
  EXPECT_TRUE(open_history(database, in));
  TempHistory temp;
  // The name is set by hand instead of by create_temp_history, so that the raw and the decoded
  // copy of one database lie side by side under names the test chooses.
  temp.name = copy;
  temp.stream.reset(std::fopen(copy.c_str(), "wb"));
  EXPECT_NE(temp.stream, nullptr);
  bool whole = false;
  if (raw) {
    whole = copy_kept_records(in, temp, cutoff, result.removed);
  } else {
    // read_records calls the function for one record after another and returns false when it stops
    // at damage. The records before the damage have been copied by then, as in the raw copy.
    whole = read_records(in, [&](const _path_rec& record) {
      // A record dated exactly at the cutoff is kept; only earlier ones are left out.
      if (record.date < cutoff)
        ++result.removed;
      else
        write_path_rec(temp, record);
    });
  }
  // The offset and the damage are taken over only when the copy stopped early, so `damaged_at`
  // stays 0 for a whole file. No damaged record can be at 0, where the header lies.
  if (!whole) {
    result.damaged_at = in.offset;
    result.damage = in.damage ? in.damage : "";
  }
  EXPECT_EQ(temp.write_error, 0);
  // The copy must be closed before it is read back, or its last bytes could still be in the
  // stream's buffer.
  temp.stream.reset();
  in.stream.reset();
  result.bytes = read_bytes(copy);
  return result;
}

TEST_F(HistoryFileTest, KeptRecordsCopiedAsRawBytesAreTheDecodedCopy) {
  // Histories of several blocks with records of every length, purged in runs, one by one or not at
  // all, and damaged at their end or inside the first block: the copy in runs of raw bytes holds the
  // kept records as written, is the decoded copy byte for byte, leaves out as many records, and
  // stops at the same damage.
  const std::string cut_short("\x07\x00\x00\x00\x03\x00\x00\x00\x00\x00\x01", 11);
  const std::string count_51("\x07\x00\x00\x00\x33\x00\x00\x00\x00\x00", 10);
  // The long tail puts plenty of bytes after the bad count, so the copy has to stop because of the
  // count itself and not because the file runs out.
  const std::string count_negative = std::string("\x07\x00\x00\x00\xFF\xFF\x00\x00\x00\x00", 10) +
                                     std::string(600'000, '\x01');
  // The period and the cutoff together shape the purge. Period 2 with cutoff 1 dates the records
  // 0, 1, 0, 1 and leaves out every other one; period 9000 with cutoff 4000 leaves out the first
  // 4000 records in one run and keeps those after them. With cutoff -1 no date is low enough, and
  // with 1000 the dates 0 to 96 all are.
  struct Case {
    const char* what;
    uint64_t size;        // bytes of records to write, at least
    uint32_t period;      // of the dates: record n is dated n % period
    int64_t cutoff;       // records dated before it are left out
    std::string tail;     // bytes after the records
    const char* damage;   // what the copy says of the tail
  } cases[] = {
      {"nothing purged", 1'200'000, 97, -1, "", ""},
      {"everything purged", 700'000, 97, 1000, "", ""},
      {"every other record purged", 600'000, 2, 1, "", ""},
      {"runs purged across blocks", 1'500'000, 9000, 4000, "", ""},
      {"one record, kept", 1, 1, 0, "", ""},
      {"no record", 0, 1, 0, "", ""},
      {"cut short at the end", 900'000, 13, 6, cut_short, "is cut short"},
      {"a count of 51 at the end", 800'000, 13, 6, count_51, "has a node count outside 0 to 50"},
      {"a negative count in the first block", 5'000, 3, 1, count_negative, "has a node count outside 0 to 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string database = name("PathData.Dat");
    FILE* out = std::fopen(database.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::memset(HistoryHeader, 0x5A, sizeof HistoryHeader);
    write_header(out);
    uint64_t size = 0;
    unsigned long want_removed = 0;
    std::string want_bytes;
    // A size of 1 gives a single record, because the first one, without nodes, already has 10
    // bytes. A size of 0 gives none.
    for (uint32_t n = 0; size < c.size; ++n) {
      std::vector<_node_addr> nodes;
      const int count = static_cast<int>(n * 11 % (MAX_PATH_NODES + 1));
      for (int i = 0; i < count; ++i)
        nodes.push_back({static_cast<int16_t>(n % 7), static_cast<int16_t>(i), static_cast<int16_t>(n), -1});
      const _path_rec record = make_record(n * 2654435761u, static_cast<int32_t>(n % c.period), nodes);
      unsigned char bytes[MAX_PATH_REC_SIZE];
      // The same encoded bytes go to the database and, for a kept record, to the expected copy, so
      // the expectation doesn't depend on the code that reads.
      const size_t length = encode_path_rec(record, bytes);
      ASSERT_EQ(std::fwrite(bytes, 1, length, out), length);
      size += length;
      if (record.date < c.cutoff)
        ++want_removed;
      else
        want_bytes.append(reinterpret_cast<const char*>(bytes), length);
    }
    std::fwrite(c.tail.data(), 1, c.tail.size(), out);
    std::fclose(out);

    const CopyResult raw = copy_history(database, name("raw.TMP"), c.cutoff, true);
    const CopyResult decoded = copy_history(database, name("decoded.TMP"), c.cutoff, false);
    EXPECT_EQ(raw.removed, want_removed);
    EXPECT_EQ(decoded.removed, want_removed);
    EXPECT_EQ(raw.damage, c.damage);
    EXPECT_EQ(decoded.damage, c.damage);
    // `size` counts only the bytes of the good records, so the header is added to get an offset in
    // the file.
    EXPECT_EQ(raw.damaged_at, c.tail.empty() ? 0 : HISTORY_HEADER_SIZE + size);
    EXPECT_EQ(decoded.damaged_at, raw.damaged_at);
    // The sizes are compared first, and the contents as a plain truth value, so a failure doesn't
    // print hundreds of thousands of bytes.
    ASSERT_EQ(raw.bytes.size(), want_bytes.size());
    EXPECT_TRUE(raw.bytes == want_bytes);
    EXPECT_TRUE(decoded.bytes == want_bytes);
  }
}

TEST_F(HistoryFileTest, NextRecordIsSeenWhereTheNextReadTakesIt) {
  // Records of every length over several blocks, then one with a count of 51 well inside a block:
  // what next_record_nodes shows is the record the next read gives, at the same place, and nothing
  // where the record doesn't lie whole in the block or its count is outside 0 to 50.
  const std::string database = name("PathData.Dat");
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_header(out);
  uint32_t records = 0;
  for (uint64_t size = 0; size < 700'000; ++records) {
    std::vector<_node_addr> nodes;
    const int count = static_cast<int>(records * 11 % (MAX_PATH_NODES + 1));
    for (int i = 0; i < count; ++i) nodes.push_back({1, static_cast<int16_t>(i), static_cast<int16_t>(records), 0});
    unsigned char bytes[MAX_PATH_REC_SIZE];
    const size_t length = encode_path_rec(make_record(records, 1, nodes), bytes);
    ASSERT_EQ(std::fwrite(bytes, 1, length, out), length);
    size += length;
  }
  // The length is given because the bytes contain zeros, at which a plain C string would end. The
  // fifth byte, 0x33, makes the count 51.
  const std::string bad_count("\1\2\3\4\x33\0\0\0\0\0", PATH_REC_FIXED_SIZE);
  std::fwrite(bad_count.data(), 1, bad_count.size(), out);
  const std::string padding(4 * MAX_PATH_REC_SIZE, '\0');  // the bad record lies whole in the block
  std::fwrite(padding.data(), 1, padding.size(), out);
  std::fclose(out);

  HistoryInput input;
  ASSERT_TRUE(open_history(database, input));
  uint32_t read = 0;
  uint32_t seen = 0;
  for (;;) {
    int16_t count = -1;
    // The look ahead has to come before the read, which moves on to the following record. It must
    // not use up anything itself, or the count of records at the end would fall short.
    const unsigned char* next = next_record_nodes(input, count);
    PathRecBytes record;
    const RecordRead result = read_path_rec(input, record);
    if (result != RecordRead::record) {
      EXPECT_EQ(result, RecordRead::damaged);
      // The bad record lies whole in the block, so only its count can be the reason that nothing
      // is shown.
      EXPECT_EQ(next, nullptr);
      break;
    }
    ++read;
    // A null here is no failure: it means only that the look ahead can't show the record yet, and
    // the read still returns it.
    if (next == nullptr) continue;
    ++seen;
    // The pointers themselves are compared, not the bytes they point to: a record that was shown
    // is read from the same place in the block.
    ASSERT_EQ(next, record.nodes) << read;
    ASSERT_EQ(count, record.count) << read;
  }
  EXPECT_EQ(read, records);
  EXPECT_GT(seen, records * 9 / 10);  // all but those near the end of a block
  // At least one record must have crossed the end of a block; otherwise the case of a null look
  // ahead before a good record would not have been tested.
  EXPECT_LT(seen, records);
}

TEST_F(HistoryFileTest, RecordedMessagesAreLeftOutOfTheNewRecords) {
  // New records of several blocks, of every length: those whose fingerprint the previous history
  // holds are left out, the others stay in their order, and the previous history is then copied
  // whole after them from its first record, as the merge copies it.
  struct Case {
    const char* what;
    uint32_t new_records;
    uint32_t recorded_every;  // the previous history holds every n-th new record's fingerprint
  } cases[] = {
      {"every third recorded", 40'000, 3},
      {"all recorded", 30'000, 1},
      {"one record, recorded", 1, 1},
      {"none recorded", 30'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string database = name("PathData.Dat");
    std::string old_bytes;
    std::string want_new;
    unsigned long want_dropped = 0;
    // The temporary file gets its header and all the new records first, the recorded ones too;
    // drop_records takes those out again afterwards.
    TempHistory temp = create_temp_history(database);
    write_header(temp);
    for (uint32_t n = 0; n < c.new_records; ++n) {
      std::vector<_node_addr> nodes;
      const int count = static_cast<int>(n * 7 % (MAX_PATH_NODES + 1));
      for (int i = 0; i < count; ++i) nodes.push_back({2, static_cast<int16_t>(i), static_cast<int16_t>(n), 0});
      const _path_rec record = make_record(n * 2654435761u, static_cast<int32_t>(n), nodes);
      unsigned char bytes[MAX_PATH_REC_SIZE];
      const size_t length = encode_path_rec(record, bytes);
      write_path_rec(temp, record);
      // The test for 0 comes first, as it guards the remainder against a division by zero. With 3,
      // the records 0, 3, 6 and so on are in the previous history.
      const bool recorded = c.recorded_every != 0 && n % c.recorded_every == 0;
      if (recorded) {
        ++want_dropped;
        // Only the fingerprint is the same; the date and the nodes differ from those of the new
        // record. The match must therefore rest on the fingerprint alone.
        const _path_rec old = make_record(record.fingerprint, 5, {{1, 1, 1, 0}});
        const size_t old_length = encode_path_rec(old, bytes);
        // Inserting at the front turns the order round, so the fingerprints can't be matched by
        // walking through both files side by side.
        old_bytes.insert(0, reinterpret_cast<const char*>(bytes), old_length);  // not in the new order
      } else {
        want_new.append(reinterpret_cast<const char*>(bytes), length);
      }
    }
    {  // and a message no longer in the area
      unsigned char bytes[MAX_PATH_REC_SIZE];
      // This record matches none that was dropped, which is why one more fingerprint than
      // `want_dropped` is expected below. It must still be in the merged file.
      const size_t length = encode_path_rec(make_record(1, 9, {{1, 2, 3, 0}}), bytes);
      old_bytes.append(reinterpret_cast<const char*>(bytes), length);
    }
    write_bytes(database, header(1) + old_bytes);

    HistoryInput previous;
    // Called for its effect on `previous`, which it leaves open at the first record; the
    // fingerprint it returns isn't needed here.
    read_stop_fingerprint(database, previous);
    // This goes through the previous history, yet copy_kept_records below must still find it at
    // its first record, or the old records would be missing from the result.
    const std::vector<uint32_t> recorded = recorded_fingerprints(previous);
    EXPECT_EQ(recorded.size(), want_dropped + 1);
    EXPECT_TRUE(std::is_sorted(recorded.begin(), recorded.end()));
    EXPECT_EQ(drop_records(temp, recorded), want_dropped);
    unsigned long removed = 0;
    // No 32-bit date is below INT32_MIN, so this cutoff removes nothing and the old records are
    // copied whole.
    EXPECT_TRUE(copy_kept_records(previous, temp, INT32_MIN, removed));
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(temp.write_error, 0);
    platform::close_file(temp.stream);
    const std::string written = read_bytes(temp.name);
    // The order in the file is the header, the new records that were left, then the previous
    // records.
    ASSERT_EQ(written.size(), HISTORY_HEADER_SIZE + want_new.size() + old_bytes.size());
    EXPECT_TRUE(written.substr(HISTORY_HEADER_SIZE) == want_new + old_bytes);
    fs::remove(temp.name);
  }
}

TEST_F(HistoryFileTest, TemporaryNameSkipsTakenNamesAndReplacesLeftovers) {
  const std::string database = name("PathData.Dat");
  write_bytes(dir_ / "HOPRA2", "a file without extension takes the name");
  fs::create_directory(dir_ / "hopra3");  // names are compared without regard to case
  write_bytes(dir_ / "HOPRA4.TMP", "leftover of an interrupted run");
  TempHistory temp = create_temp_history(database);
  ASSERT_NE(temp.stream, nullptr);
  EXPECT_EQ(temp.name, name("HOPRA4.TMP"));
  std::fputs("new", temp.stream.get());
  temp.stream.reset();
  // Nothing of the longer leftover may remain after the three new bytes.
  EXPECT_EQ(read_bytes(dir_ / "HOPRA4.TMP"), "new");
}

TEST_F(HistoryFileTest, DirectoryAtATemporaryNameIsPassedOverLikeAFileWithoutExtension) {
  fs::create_directory(dir_ / "HOPRA2.TMP");
  write_bytes(dir_ / "HOPRA2.TMP" / "inside", "x");
  // The name in small letters also blocks HOPRA3.TMP, so the first free name is the one with 4.
  fs::create_directory(dir_ / "hopra3.tmp");
  TempHistory temp = create_temp_history(name("PathData.Dat"));
  ASSERT_NE(temp.stream, nullptr);
  EXPECT_EQ(temp.name, name("HOPRA4.TMP"));
  temp.stream.reset();
  EXPECT_EQ(read_bytes(dir_ / "HOPRA2.TMP" / "inside"), "x");
}

TEST(LockFileNameTest, TheHistorysNameWithTheExtensionLck) {
  // The extension starts at the last dot after the last '\\', '/' or ':', and a name without one
  // gets it added. The dots in fido.d and MAIL.D belong to directories and stay. In ".PTH" the
  // whole name is the extension.
  const struct {
    const char* database;
    const char* lock;
  } cases[] = {
      {"C:\\MAIL\\ECHO\\PathData.Dat", "C:\\MAIL\\ECHO\\PathData.Lck"},
      {"D:\\SQUISH\\ECHO.PTH", "D:\\SQUISH\\ECHO.Lck"},
      {"C:PathData.Dat", "C:PathData.Lck"},
      {".PTH", ".Lck"},
      {"/var/spool/fido.d/ECHO.PTH", "/var/spool/fido.d/ECHO.Lck"},
      {"/var/spool/fido.d/ECHO", "/var/spool/fido.d/ECHO.Lck"},
      {"C:\\MAIL.D\\ECHO", "C:\\MAIL.D\\ECHO.Lck"},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_file_name(c.database), c.lock) << c.database;
}

TEST_F(HistoryFileTest, LockOfAHistoryIsTakenAndRefusedWhereItCantBe) {
  const std::string database = name("PathData.Dat");
  {
    // The inner block ends the life of the lock, while its file stays on the disk.
    platform::FileLock lock = lock_history(database);
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(fs::is_regular_file(dir_ / "PathData.Lck"));
  }
  EXPECT_TRUE(fs::exists(dir_ / "PathData.Lck")) << "the lock file is left in place";
  // Where no lock file can be made, nothing can replace the history either: the run goes on.
  EXPECT_FALSE(lock_history(name("missing/PathData.Dat")).held());

  // A directory at the lock's name is a different case from a missing directory: here the history
  // could be replaced by others, so the run ends instead of going on without a lock.
  fs::create_directory(dir_ / "ECHO.Lck");
  EXPECT_EXIT(lock_history(name("ECHO.PTH")), ::testing::ExitedWithCode(1),
              "^HOPRA: Unable to lock the file '" + name("ECHO.Lck") + "' \\(Is a directory\\); '" + name("ECHO.PTH") +
                  "' is unchanged\\.\n$");
}

TEST_F(HistoryFileTest, TemporaryFileNeverWritesThroughALink) {
  write_bytes(dir_ / "victim", "keep me");
  // Opening HOPRA2.TMP for writing through this link would empty the victim. The link has to be
  // removed and a new file made under its name.
  fs::create_symlink(dir_ / "victim", dir_ / "HOPRA2.TMP");
  TempHistory temp = create_temp_history(name("PathData.Dat"));
  ASSERT_NE(temp.stream, nullptr);
  EXPECT_EQ(temp.name, name("HOPRA2.TMP"));
  std::fputs("new", temp.stream.get());
  temp.stream.reset();
  EXPECT_EQ(read_bytes(dir_ / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir_ / "HOPRA2.TMP"));
  EXPECT_EQ(read_bytes(dir_ / "HOPRA2.TMP"), "new");
}

TEST_F(HistoryFileTest, TemporaryFileThatCantBeCreatedIsError4) {
  const std::string database = name("missing-dir/PathData.Dat");
  EXPECT_EXIT(create_temp_history(database), ::testing::ExitedWithCode(1),
              "Error 004\a \\*\\*\\*\nUnable to open the file '" + name("missing-dir/HOPRA2.TMP") + "'\n");
}

TEST_F(HistoryFileTest, ReplaceMovesTheNewHistoryOverTheOld) {
  const std::string database = name("PathData.Dat");
  // Neither content is a valid set of records: replace_history moves the file as it stands and
  // doesn't read what is in it.
  write_bytes(database, header(1) + "old");
  const platform::File previous(std::fopen(database.c_str(), "rb"));
  TempHistory temp = create_temp_history(database);
  std::fputs("new history", temp.stream.get());
  replace_history(temp, previous.get(), database);
  EXPECT_EQ(read_bytes(database), "new history");
  EXPECT_FALSE(fs::exists(dir_ / "HOPRA2.TMP"));
}

TEST_F(HistoryFileTest, ReplacementKeepsThePermissionsOfTheOldHistory) {
  const std::string database = name("PathData.Dat");
  write_bytes(database, header(1) + "old");
  // The new history is another file with permissions of its own, so those of the old one have to
  // be carried over for 0640 to be found after the move.
  ASSERT_EQ(chmod(database.c_str(), 0640), 0);
  const platform::File previous(std::fopen(database.c_str(), "rb"));
  TempHistory temp = create_temp_history(database);
  std::fputs("new history", temp.stream.get());
  replace_history(temp, previous.get(), database);
  EXPECT_EQ(read_bytes(database), "new history");
  struct stat status;
  ASSERT_EQ(stat(database.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(HistoryFileTest, WriteErrorIsReportedWithTheReasonOfTheCallThatFailed) {
  const std::string database = name("PathData.Dat");
  write_bytes(database, header(1) + "old");
  // Writing to /dev/full fails with "No space left on device". 1000 records of 410 bytes are far
  // more than a stream buffer holds, so the failure comes during the loop. The ENOENT set
  // afterwards shows that the report uses the reason kept from that write and not the errno of the
  // moment.
  EXPECT_EXIT(
      {
        TempHistory temp = create_temp_history(database);
        // The records go to a full disk: the failure comes inside the message loop, at a buffer's end.
        temp.stream.reset(std::fopen("/dev/full", "wb"));
        if (!temp.stream) std::exit(9);
        write_header(temp);
        const _path_rec record = make_record(1, 2, std::vector<_node_addr>(MAX_PATH_NODES, {1, 2, 3, 4}));
        for (int i = 0; i < 1000; ++i) write_path_rec(temp, record);
        errno = ENOENT;  // what an unrelated call left behind
        replace_history(temp, nullptr, database);
      },
      ::testing::ExitedWithCode(1),
      "^HOPRA: Unable to write the temporary data file '" + name("HOPRA2.TMP") +
          "' \\(No space left on device\\); '" + database + "' is unchanged\\.\n$");
  EXPECT_EQ(read_bytes(database), header(1) + "old");
  // The file is removed by the name in `temp`, although the stream was pointed at /dev/full. A
  // partly written history is of no use and doesn't stay behind.
  EXPECT_FALSE(fs::exists(dir_ / "HOPRA2.TMP"));
}

TEST_F(HistoryFileTest, DatabaseThatCantBeReplacedIsError6AndTheNewHistoryStays) {
  const std::string database = name("PathData.Dat");
  fs::create_directory(database);  // an existing entry that a file can't replace
  // With a file inside, the directory can't be deleted as an empty one to make room for the new
  // history.
  write_bytes(dir_ / "PathData.Dat" / "inside", "x");
  EXPECT_EXIT(
      {
        TempHistory temp = create_temp_history(database);
        std::fputs("new history", temp.stream.get());
        replace_history(temp, nullptr, database);
      },
      ::testing::ExitedWithCode(1), "Error 006\a \\*\\*\\*\nCan't delete the file '" + database + "'\n");
  // Unlike after a write error, the temporary file is complete here, so it is kept and the new
  // records are not lost.
  EXPECT_EQ(read_bytes(dir_ / "HOPRA2.TMP"), "new history");
}

TEST_F(HistoryFileTest, RenameFailureWithoutDatabaseIsError5) {
  const std::string database = name("PathData.Dat");
  // With no entry under the database's name, the failed rename can't be put down to an old file in
  // the way. That is what tells this error from error 6.
  EXPECT_EXIT(
      {
        TempHistory temp = create_temp_history(database);
        std::remove(temp.name.c_str());  // the rename then has nothing to move
        replace_history(temp, nullptr, database);
      },
      ::testing::ExitedWithCode(1),
      "Error 005\a \\*\\*\\*\nUnable to rename temporary data file to '" + database + "'\n");
}

}  // namespace
}  // namespace hopra
