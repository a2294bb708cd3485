// A database file removed under the running program: the next opens report it instead of
// creating an empty database in its place, until the file is back.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/settings.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Moves the database with its journal files away, or back.
void move_files(const std::string& from, const std::string& to) {
  for (const char* suffix : {"", "-wal", "-shm"})
    if (fs::exists(from + suffix)) fs::rename(from + suffix, to + suffix);
}

TEST(MissingDatabaseFile, IsReportedOnceAndNotCreatedUntilItIsBack) {
  testing_support::TempDb t;
  const std::string path = t.path();
  {
    auto first = schema::open_db(path);  // the first open of the process creates it
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(db::upsert_app_setting(*first, "marker", "kept"));
  }
  move_files(path, path + ".away");

  testing::internal::CaptureStderr();
  auto gone = schema::open_db(path);
  auto again = schema::open_db(path);
  auto plain = schema::open_plain(path, false);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string text = "資料庫檔案不存在：" + path;
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), text);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), text);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().display(), text);
  EXPECT_EQ(err, text + "\n");
  EXPECT_FALSE(fs::exists(path));

  move_files(path + ".away", path);
  auto back = schema::open_db(path);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(db::read_app_setting(*back, "marker").value_or(std::nullopt), "kept");

  // Gone a second time: reported again.
  back = db::Db();
  move_files(path, path + ".away");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(schema::open_db(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
