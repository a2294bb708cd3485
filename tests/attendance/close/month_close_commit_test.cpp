// The close commits without waiting for the disk so that the write lock is short, and waits
// itself before it answers: the connection must get its own settings back on every path, and the
// close's pages must reach the database file through the close, not through the next writer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "http/answers.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/close/month_close_gate.h"
#include "base/json.h"
#include "schema/open.h"
#include "schema/open_pool.h"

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
    std::string text;
    for (const char* pragma : {"PRAGMA synchronous", "PRAGMA wal_autocheckpoint", "PRAGMA cache_size"}) {
      auto v = c.query_int(pragma);
      if (!v || !*v) return "unreadable";
      text += std::to_string(**v) + "/";
    }
    return text;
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

// The close relaxes its connection's settings; whatever becomes of the close, the pool must be
// able to take the connection back and hand the same one out again.
TEST_F(CloseCommit, ThePoolTakesTheConnectionBackWhateverBecomesOfTheClose) {
  auto pool = schema::connection_pool(temp.path());
  pool->clear();
  struct Case {
    const char* name;
    const char* month;
    bool commit;
  };
  const Case cases[] = {
      {"refused before anything is stored", "2099-01", false},
      {"stored but dropped uncommitted", "2024-02", false},
      {"committed", "2024-02", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto closer = pool->checkout();
    ASSERT_TRUE(closer) << closer.error().display();
    const auto* handle = closer->handle();
    const std::string before = settings_of(*closer);
    {
      auto closed = attendance::close_month_with_checks(*closer, c.month, 1, true);
      if (closed) {
        EXPECT_EQ(settings_of(*closer).substr(0, 4), "1/0/") << "the write transaction runs relaxed";
        if (c.commit) ASSERT_TRUE(attendance::commit_close(*closed));
      }
    }
    EXPECT_FALSE(closer->in_transaction());
    EXPECT_EQ(settings_of(*closer), before);
    pool->give_back(std::move(*closer));
    ASSERT_EQ(pool->idle_count(), 1u);
    auto again = pool->checkout();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), handle);
  }
  EXPECT_EQ(closes(), 1);
}

TEST_F(CloseCommit, TheClosesPagesAreInTheDatabaseFileWhenItAnswers) {
  db::Db closer = connection();
  bool committed_first = false;
  attendance::set_close_committed_hook_for_tests([&] { committed_first = !closer.in_transaction(); });
  auto closed = attendance::close_month_with_checks(closer, "2024-02", 1, true);
  ASSERT_TRUE(closed) << closed.error().text;
  ASSERT_TRUE(attendance::commit_close(*closed));
  attendance::set_close_committed_hook_for_tests({});
  EXPECT_TRUE(committed_first);

  auto hash = db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE id=?1", closed->id);
  ASSERT_TRUE(hash && *hash);
  // The journal was copied into the file by the close itself: a small close never reaches the
  // automatic checkpoint's size, so before the copy its row lived in the journal only.
  EXPECT_NE(database_file_bytes().find(**hash), std::string::npos);
}

// The answer's message names the month as given: whatever its text, the answer stays JSON.
TEST(CloseAnswer, TheMessageIsEscapedWhateverTheMonthSays) {
  EXPECT_EQ(http::document_text(attendance::close_done_answer(7, "2024-02")),
            R"({"ok":true,"id":7,"msg":"2024-02 月結完成；快照已鎖定並保存規則與出勤明細。"})");
  for (const char* month : {"2024-02\"", "a\\b", "\"}\n"}) {
    auto answer = base::json::parse(http::document_text(attendance::close_done_answer(8, month)));
    ASSERT_TRUE(answer) << month;
    EXPECT_EQ(base::json_text_member(*answer, "msg"), fmt::format(attendance::kCloseDoneFormat, month));
  }
}

}  // namespace
