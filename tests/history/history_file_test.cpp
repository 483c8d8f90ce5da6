// Tests of the history file: names, version test, records, temporary file and replacement.
#include "history/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "support/settings_fixture.h"

namespace hopra {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class HistoryFileTest : public test::DefaultSettings<> {
 protected:
  void SetUp() override {
    DefaultSettings::SetUp();
    std::memset(HistoryHeader, 0, sizeof HistoryHeader);
    std::string tmpl = (fs::temp_directory_path() / "hopra-history-XXXXXX").string();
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

std::string header(unsigned char version, unsigned char fill = 0) {
  std::string h(HISTORY_HEADER_SIZE, static_cast<char>(fill));
  h[0] = static_cast<char>(version);
  return h;
}

_path_rec make_record(uint32_t fingerprint, int32_t date, std::vector<_node_addr> nodes) {
  _path_rec r;
  r.fingerprint = fingerprint;
  r.date = date;
  r.count = static_cast<int16_t>(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) r.nodes[i] = nodes[i];
  return r;
}

TEST(HistoryNamesTest, AreaForms) {
  struct Case {
    Edition edition;
    const char* argument;
    int type;
    const char* area;
    const char* database;
  } cases[] = {
      {Edition::hoprap, "$D:\\SQUISH\\ECHO", 2, "D:\\SQUISH\\ECHO", "D:\\SQUISH\\ECHO.PTH"},
      {Edition::hoprap, "$X", 2, "X", "X.PTH"},
      {Edition::hoprap, "$", 2, "", ".PTH"},
      {Edition::hoprap, "C:\\MAIL\\ECHO", 1, "C:\\MAIL\\ECHO\\", "C:\\MAIL\\ECHO\\PathData.Dat"},
      {Edition::hoprap, "C:\\MAIL\\", 1, "C:\\MAIL\\", "C:\\MAIL\\PathData.Dat"},
      {Edition::hoprap, "C:", 1, "C:", "C:PathData.Dat"},
      {Edition::hoprap, "/var/spool/echo/", 1, "/var/spool/echo/\\", "/var/spool/echo/\\PathData.Dat"},
      {Edition::hopra2, "$X", 1, "$X\\", "$X\\PathData.Dat"},
  };
  for (const Case& c : cases) {
    ProgramEdition = c.edition;
    const HistoryNames names = history_names(c.argument);
    EXPECT_EQ(names.area_type, c.type) << c.argument;
    EXPECT_EQ(names.area_name, c.area) << c.argument;
    EXPECT_EQ(names.database, c.database) << c.argument;
  }
}

TEST_F(HistoryFileTest, StopFingerprintOfMissingHeaderOnlyAndRecordedDatabases) {
  EXPECT_EQ(read_stop_fingerprint(name("none.PTH")), 0u);

  write_bytes(dir_ / "header.PTH", header(1, 0xA5));
  EXPECT_EQ(read_stop_fingerprint(name("header.PTH")), 0u);
  EXPECT_EQ(HistoryHeader[31], 0xA5) << "the reserved bytes are kept for the rewrite";

  write_bytes(dir_ / "one.PTH", header(1) + std::string("\x78\x56\x34\x12", 4) + std::string(6, '\0'));
  EXPECT_EQ(read_stop_fingerprint(name("one.PTH")), 0x12345678u);
}

TEST_F(HistoryFileTest, WrongVersionEndsWithError7) {
  for (const std::string& bytes : {header(0), header(2), std::string()}) {
    write_bytes(dir_ / "bad.PTH", bytes);
    const std::string database = name("bad.PTH");
    EXPECT_EXIT(read_stop_fingerprint(database), ::testing::ExitedWithCode(1),
                "Error 007\a \\*\\*\\*\n"
                "History file '" + database + "' is the wrong version\n");
  }
}

TEST_F(HistoryFileTest, RecordsRoundTripByteForByte) {
  const std::string database = name("round.PTH");
  FILE* out = std::fopen(database.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::memset(HistoryHeader, 0x11, sizeof HistoryHeader);
  write_header(out);
  const _path_rec records[] = {
      make_record(0xDEADBEEF, -1, {{2, 250, 100, 5}, {0, -2, 32767, 0}}),
      make_record(1, 0, {}),
      make_record(0x80000000, 0x7FFFFFFF, std::vector<_node_addr>(MAX_PATH_NODES, {1, 2, 3, 4})),
  };
  for (const _path_rec& r : records) write_path_rec(out, r);
  std::fclose(out);

  const std::string bytes = read_bytes(database);
  ASSERT_EQ(bytes.size(), 32u + 26 + 10 + 410);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x01\x11", 2));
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
  std::fclose(in.stream);
}

TEST_F(HistoryFileTest, DamagedRecordsAreRefusedAtTheirOffset) {
  // A good record of one node (18 bytes) followed by a bad one.
  const std::string good = std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00", 10) + std::string(8, '\x01');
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
    EXPECT_EQ(in.offset, 50u);
    EXPECT_STREQ(in.damage, c.damage);
    EXPECT_EXIT(report_damaged_history(in), ::testing::ExitedWithCode(1),
                "History file '" + database + "' is damaged: the record at byte 50 " + c.damage + "\\.");
    std::fclose(in.stream);
  }
}

TEST_F(HistoryFileTest, ReadErrorIsNotTheEndOfTheFile) {
  // A directory opens as a stream here, and every read of it fails.
  HistoryInput in;
  in.name = dir_.string();
  in.stream = std::fopen(in.name.c_str(), "rb");
  ASSERT_NE(in.stream, nullptr);
  _path_rec got;
  EXPECT_EQ(read_path_rec(in, got), RecordRead::damaged);
  EXPECT_STREQ(in.damage, "can't be read");
  std::fclose(in.stream);
}

TEST_F(HistoryFileTest, TemporaryNameSkipsTakenNamesAndReplacesLeftovers) {
  const std::string database = name("PathData.Dat");
  write_bytes(dir_ / "HOPRA2", "a file without extension takes the name");
  fs::create_directory(dir_ / "hopra3");  // names are compared without regard to case
  write_bytes(dir_ / "HOPRA4.TMP", "leftover of an interrupted run");
  TempHistory temp = create_temp_history(database);
  ASSERT_NE(temp.stream, nullptr);
  EXPECT_EQ(temp.name, name("HOPRA4.TMP"));
  std::fputs("new", temp.stream);
  std::fclose(temp.stream);
  EXPECT_EQ(read_bytes(dir_ / "HOPRA4.TMP"), "new");
}

TEST_F(HistoryFileTest, TemporaryFileNeverWritesThroughALink) {
  write_bytes(dir_ / "victim", "keep me");
  fs::create_symlink(dir_ / "victim", dir_ / "HOPRA2.TMP");
  TempHistory temp = create_temp_history(name("PathData.Dat"));
  ASSERT_NE(temp.stream, nullptr);
  EXPECT_EQ(temp.name, name("HOPRA2.TMP"));
  std::fputs("new", temp.stream);
  std::fclose(temp.stream);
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
  write_bytes(database, header(1) + "old");
  FILE* previous = std::fopen(database.c_str(), "rb");
  TempHistory temp = create_temp_history(database);
  std::fputs("new history", temp.stream);
  replace_history(temp, previous, database);
  EXPECT_EQ(read_bytes(database), "new history");
  EXPECT_FALSE(fs::exists(dir_ / "HOPRA2.TMP"));
}

TEST_F(HistoryFileTest, DatabaseThatCantBeReplacedIsError6AndTheNewHistoryStays) {
  const std::string database = name("PathData.Dat");
  fs::create_directory(database);  // an existing entry that a file can't replace
  write_bytes(dir_ / "PathData.Dat" / "inside", "x");
  EXPECT_EXIT(
      {
        TempHistory temp = create_temp_history(database);
        std::fputs("new history", temp.stream);
        replace_history(temp, nullptr, database);
      },
      ::testing::ExitedWithCode(1), "Error 006\a \\*\\*\\*\nCan't delete the file '" + database + "'\n");
  EXPECT_EQ(read_bytes(dir_ / "HOPRA2.TMP"), "new history");
}

TEST_F(HistoryFileTest, RenameFailureWithoutDatabaseIsError5) {
  const std::string database = name("PathData.Dat");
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
