/*
 * Opens temporary databases through schema::open_db and reads them back, through SQL and, where a
 * file must stay as it was, byte by byte. The refusal tests prepare a file first, attempt the
 * open, then check the error and the bytes on disk. The settings tests work on a freshly opened
 * database, except the last, which replaces the shared wall clock and has to put it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "schema/open.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;

// Binary mode keeps the bytes unconverted, so two reads can be compared exactly. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OpenDb, NewFileGetsVersionAndConnectionSettings) {
  TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db) << db.error().display();
  struct Case {
    const char* pragma;
    std::string expected;
  };
  const Case cases[] = {
      {"PRAGMA user_version", "7"},      {"PRAGMA journal_mode", "wal"},  {"PRAGMA synchronous", "2"},
      {"PRAGMA busy_timeout", "10000"},  {"PRAGMA foreign_keys", "1"},
  };
  for (const auto& c : cases) {
    auto v = db->query_text(c.pragma);
    ASSERT_TRUE(v) << c.pragma;
    EXPECT_EQ(v->value_or(""), c.expected) << c.pragma;
  }
}

TEST(OpenDb, NewerFileIsRefusedAndLeftUnchanged) {
  TempDb t;
  {
    // The block ends the lifetime of raw before read_file takes its copy below.
    auto raw = db::Db::open_raw(t.path(), db::open_flags_read_write_create(), 1000);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->exec("CREATE TABLE keep(x); INSERT INTO keep VALUES(1); PRAGMA user_version=8;"));
  }
  const std::string before = read_file(t.path());
  auto db = schema::open_db(t.path());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, db::ErrorKind::NewerFile);
  EXPECT_EQ(db.error().display(), "資料庫版本 8 高於程式支援版本 7");
  // The version has to be checked before any switch to WAL mode, because that switch rewrites
  // bytes in the file header.
  EXPECT_EQ(read_file(t.path()), before);
  EXPECT_FALSE(std::filesystem::exists(t.path() + "-wal"));
}

TEST(OpenDb, BadPathsFailWithTheDatabaseError) {
  TempDb t;
  const std::string not_a_db = t.dir().file("junk.sqlite");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before open_db reads it.
  std::ofstream(not_a_db) << std::string(4096, 'x');
  struct Case {
    std::string path;
    std::string message_part;
  };
  // The explicit length of 3 keeps the nul inside the last path; without it the string would end
  // after "a".
  const Case cases[] = {
      {t.dir().file("missing-folder/agent.sqlite"), "unable to open"},
      {not_a_db, "not a database"},
      {std::string("a\0b", 3), "nul"},
  };
  for (const auto& c : cases) {
    auto db = schema::open_db(c.path);
    ASSERT_FALSE(db) << c.path;
    EXPECT_NE(db.error().display().find(c.message_part), std::string::npos) << db.error().display();
  }
  // The junk file is not stamped or rewritten as a database.
  EXPECT_EQ(read_file(not_a_db), std::string(4096, 'x'));
}

TEST(Settings, ReadUpsertAndMissingKeys) {
  TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  auto missing = db::read_app_setting(*db, "never_written");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  const std::string tricky = "他說 \"好\"\n'第二行'";
  for (const std::string& value : {std::string(), std::string("first"), tricky}) {
    ASSERT_TRUE(db::upsert_app_setting(*db, "k", value));
    auto got = db::read_app_setting(*db, "k");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, value);
  }
  EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM app_settings WHERE key='k'")->value_or(0), 1);
}

TEST(Settings, NonTextValueIsAColumnTypeError) {
  TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("INSERT INTO app_settings VALUES('n', X'0102')"));
  auto got = db::read_app_setting(*db, "n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, db::ErrorKind::InvalidColumnType);
}

TEST(Settings, UnixNowTruncatesAndClampsBefore1970) {
  using namespace std::chrono;
  struct Case {
    platform::WallTime at;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {platform::WallTime{} - hours(24 * 365), 0},
      {platform::WallTime{} + milliseconds(900), 0},
      {platform::WallTime{} + seconds(1) + microseconds(1), 1},
      {platform::WallTime{} + seconds(1798761599), 1798761599},
  };
  for (const auto& c : cases) {
    // The lambda refers to c, which is gone once the loop ends, so the clock must be reset below.
    // The expectation is non-fatal, so the reset is reached even after a mismatch.
    platform::set_wall_clock_for_tests([&] { return c.at; });
    EXPECT_EQ(db::unix_now(), c.expected);
  }
  platform::set_wall_clock_for_tests({});
}

}  // namespace
