// The close commits without waiting for the disk so that the write lock is short, and waits
// itself before it answers: the connection must get its own settings back on every path, and the
// close's pages must reach the database file through the close, not through the next writer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "attendance/day_board_fixture.h"
#include "attendance/month_close_gate.h"
#include "schema/open.h"

namespace {

class CloseCommit : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const std::int64_t p = add_person(1, "甲");
    assign(p, daily_roster("日班", shift("日班", 0, 23 * 60 + 59)), "2024-01-01");
  }
  db::Db connection() {
    auto c = schema::open_db(temp.path());
    EXPECT_TRUE(c) << c.error().display();
    return std::move(*c);
  }
  static std::string settings_of(db::Db& c) {
    auto sync = c.query_int("PRAGMA synchronous");
    auto ckpt = c.query_int("PRAGMA wal_autocheckpoint");
    if (!sync || !ckpt) return "unreadable";
    return std::to_string(sync->value_or(-1)) + "/" + std::to_string(ckpt->value_or(-1));
  }
  std::string database_file_bytes() {
    std::ifstream in(temp.path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::int64_t closes() {
    auto n = db.query_int("SELECT COUNT(*) FROM attendance_period_closes");
    return n && *n ? **n : -1;
  }
};

TEST_F(CloseCommit, TheConnectionGetsItsSettingsBackWhateverBecomesOfTheClose) {
  db::Db closer = connection();
  const std::string before = settings_of(closer);
  ASSERT_EQ(before, "2/1000");  // FULL, the default checkpoint interval

  // Refused before anything is stored.
  ASSERT_FALSE(attendance::close_month_with_checks(closer, "2099-01", 1, true));
  EXPECT_EQ(settings_of(closer), before);

  // Stored but dropped uncommitted: rolled back first, then the settings come back.
  {
    auto closed = attendance::close_month_with_checks(closer, "2024-02", 1, true);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(settings_of(closer), "1/0") << "the write transaction runs relaxed";
  }
  EXPECT_FALSE(closer.in_transaction());
  EXPECT_EQ(settings_of(closer), before);
  EXPECT_EQ(closes(), 0);

  // Committed.
  auto closed = attendance::close_month_with_checks(closer, "2024-02", 1, true);
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_TRUE(attendance::commit_close(*closed));
  EXPECT_EQ(settings_of(closer), before);
  EXPECT_EQ(closes(), 1);
}

TEST_F(CloseCommit, TheClosesPagesAreInTheDatabaseFileWhenItAnswers) {
  db::Db closer = connection();
  bool committed_first = false;
  attendance::set_close_committed_hook_for_tests([&] { committed_first = !closer.in_transaction(); });
  auto closed = attendance::close_month_with_checks(closer, "2024-02", 1, true);
  ASSERT_TRUE(closed) << closed.error();
  ASSERT_TRUE(attendance::commit_close(*closed));
  attendance::set_close_committed_hook_for_tests({});
  EXPECT_TRUE(committed_first);

  auto hash = db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE id=?1", closed->id);
  ASSERT_TRUE(hash && *hash);
  // The journal was copied into the file by the close itself: a small close never reaches the
  // automatic checkpoint's size, so before the copy its row lived in the journal only.
  EXPECT_NE(database_file_bytes().find(**hash), std::string::npos);
}

}  // namespace
