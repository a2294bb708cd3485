// A closed month's stored workbench rows as the day evaluation serves them: found in the text
// where they lie, exactly as reading the whole document would find them, whatever the layout;
// the checked snapshot kept between evaluations only while no close has been written; and read
// once for all the dates of a month grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/day/month_grid.h"
#include "attendance/day/day_board_fixture.h"
#include "base/json.h"
#include "crypto/sha256.h"

namespace {

using attendance_test::text_of;
using base::json::Value;

class CloseRows : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();  // today is 2024-03-15
    first = add_person(1, "甲");
    second = add_person(2, "乙");
  }
  void TearDown() override {
    attendance::set_close_snapshot_read_hook_for_tests(nullptr);
    attendance::set_kept_days_enabled_for_tests(true);
    DayBoardDb::TearDown();
  }
  void store_close(const std::string& snapshot, int version = 1) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES('2024-02',?1,'closed',?2,?3,1)",
                       version, snapshot, crypto::sha256_hex(snapshot)));
  }
  // What the evaluation shows of the position's day: the stored row's status, "none" when the
  // day is not served from the snapshot, or the refusal.
  std::string seen(std::uint32_t user_no, const char* date) {
    auto r = attendance::evaluate_day(db, user_no, *base::parse_iso_date(date));
    if (!r) return "refused: " + r.error().text;
    if (!*r || text_of(**r, "frozen") != "true") return "none";
    return text_of(**r, "status");
  }
  // A stored row of the position's current person.
  std::string row(std::uint32_t user_no, const char* date, const char* status) {
    return fmt::format(R"({{"date":"{}","engine":"workbench_v1","person_id":{},"status":"{}","user_no":{}}})", date,
                       user_no == 1 ? first : second, status, user_no);
  }
  std::int64_t first = 0, second = 0;
};

// The same rows in every layout a stored snapshot may have: each lookup answers as reading the
// whole document answers it.
TEST_F(CloseRows, StoredRowsAreFoundAsTheWholeDocumentWouldFindThem) {
  const std::string p1 = std::to_string(first), p2 = std::to_string(second);
  const std::string rows =
      row(1, "2024-02-05", "甲五日") + "," + row(2, "2024-02-05", "乙五日") + "," +
      row(1, "2024-02-05", "同日第二筆") + "," +  // the first row of a day is the one shown
      R"({"date":"2024-02-06","engine":"roster","person_id":)" + p1 + R"(,"status":"排班"},)" +
      R"({"date":"2024-02-07","engine":"workbench_v1","status":"沒有人"},)" +
      R"({"date":"2024-02-08","engine":"workbench_v1","person_id":1.0,"status":"小數"},)" +
      R"([1,{"person_id":1}],"text",null,)" +
      R"({"date":"2024-02-\u00309","engine":"workbench\u005fv1","person_id":)" + p2 + R"(,"status":"跳\"脫\\"})";
  struct Case {
    const char* layout;
    std::string snapshot;
  };
  const std::string compact = R"({"schema":4,"month":"2024-02","rules":{"shifts":[]},"daily_rows":[)" + rows +
                              R"(],"after":{"daily":[]}})";
  const std::vector<Case> cases = {
      {"as the close writes it", compact},
      {"with blanks between tokens", base::json::dump_pretty(*base::json::parse(compact))},
      {"rows first, members of another order", R"({"daily_rows":[)" + rows + R"(],"schema":4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_TRUE(db.exec("DELETE FROM attendance_period_closes"));
    store_close(c.snapshot);
    EXPECT_EQ(seen(1, "2024-02-05"), "甲五日");
    EXPECT_EQ(seen(2, "2024-02-05"), "乙五日");
    EXPECT_EQ(seen(1, "2024-02-06"), "none");  // another engine's row
    EXPECT_EQ(seen(1, "2024-02-07"), "none");  // a row of nobody
    EXPECT_EQ(seen(1, "2024-02-08"), "none");  // a person that is no whole number
    EXPECT_EQ(seen(2, "2024-02-09"), "跳\"脫\\");
    EXPECT_EQ(seen(2, "2024-02-10"), "none");
  }
}

// What the reader refuses in a document, or does not take as rows, stays so.
TEST_F(CloseRows, DocumentsTheReaderRefusesOrHoldsNoRowsForStaySo) {
  struct Case {
    const char* what;
    std::string snapshot;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a person named twice in a row",
       R"({"daily_rows":[{"date":"2024-02-05","engine":"workbench_v1","person_id":)" + std::to_string(first) +
           R"(,"person_id":2}]})",
       true},
      {"the rows given twice", R"({"daily_rows":[],"daily_rows":[)" + row(1, "2024-02-05", "x") + "]}", true},
      {"rows that are no list", R"({"daily_rows":{"0":)" + row(1, "2024-02-05", "x") + "}}", false},
      {"no rows at all", R"({"schema":4})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("DELETE FROM attendance_period_closes"));
    store_close(c.snapshot);
    const std::string shown = seen(1, "2024-02-05");
    if (c.refused) EXPECT_TRUE(shown.starts_with("refused: ")) << shown;
    else EXPECT_EQ(shown, "none");
  }
}

// The checked snapshot serves later evaluations until a close is written; whatever is written
// in its place (even a text with its true digest) is read and checked again.
TEST_F(CloseRows, ACheckedSnapshotIsKeptUntilACloseIsWritten) {
  int reads = 0;
  attendance::set_close_snapshot_read_hook_for_tests([&] { ++reads; });
  store_close(R"({"daily_rows":[)" + row(1, "2024-02-05", "原本") + "]}");
  EXPECT_EQ(seen(1, "2024-02-05"), "原本");
  EXPECT_EQ(seen(1, "2024-02-05"), "原本");
  EXPECT_EQ(seen(2, "2024-02-05"), "none");
  EXPECT_EQ(reads, 1);

  const std::string other = R"({"daily_rows":[)" + row(1, "2024-02-05", "換過") + "]}";
  ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=?1,snapshot_sha256=?2", other,
                     crypto::sha256_hex(other)));
  EXPECT_EQ(seen(1, "2024-02-05"), "換過");
  EXPECT_EQ(reads, 2);
  ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=snapshot_json||' '"));
  EXPECT_EQ(seen(1, "2024-02-05"), "refused: 已結算考勤快照完整性核對失敗，停止顯示計算結果");

  // A reopened month shows nothing of it; its next version is read.
  ASSERT_TRUE(db.exec("UPDATE attendance_period_closes SET status='reopened'"));
  EXPECT_EQ(seen(1, "2024-02-05"), "none");
  store_close(R"({"daily_rows":[)" + row(1, "2024-02-05", "第二版") + "]}", 2);
  EXPECT_EQ(seen(1, "2024-02-05"), "第二版");
}

TEST_F(CloseRows, TheMonthGridReadsTheSnapshotOnceForAllItsDates) {
  std::string rows;
  for (int d = 1; d <= 29; ++d)
    for (std::uint32_t user_no : {1u, 2u}) {
      if (!rows.empty()) rows += ",";
      rows += row(user_no, fmt::format("2024-02-{:02}", d).c_str(), "已打卡");
    }
  store_close(R"({"daily_rows":[)" + rows + "]}");
  // Nothing kept between evaluations: the grid's own dates share the one read.
  attendance::set_kept_days_enabled_for_tests(false);
  int reads = 0;
  attendance::set_close_snapshot_read_hook_for_tests([&] { ++reads; });
  auto grid = testing_support::answer_text(attendance::attendance_month_grid(db, "2024-02", "", 1, {}));
  ASSERT_TRUE(grid) << grid.error().text;
  EXPECT_EQ(reads, 1);
  const auto read = base::json::parse(*grid);
  ASSERT_TRUE(read);
  const Value& people = *read->find("people");
  ASSERT_EQ(people.array.size(), 2u);
  for (const Value& person : people.array)
    for (const Value& cell : person.find("days")->array) EXPECT_EQ(text_of(cell, "status"), "已打卡");
}

}  // namespace
