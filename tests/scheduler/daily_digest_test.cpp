// The daily digest of open exceptions: when it runs, what it sends, and the marker that keeps it
// to once a day. The sender is a recorder standing in for the webhook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/day/day_board_fixture.h"
#include "base/strings.h"
#include "scheduler/daily_digest.h"

namespace {

using base::json::Value;

// Runs the digest on a day board database and records what it would post. SetUp gives one person a
// 09:00 to 18:00 shift for every day from 2024-01-01, so a day without punches becomes an open
// exception. A test stores the webhook settings, fills a month with worked(), calls run() with a
// date, and then checks both the recorded sends and the markers in app_settings. The markers stay
// in the database between runs, which is how a second run() in the same test shows whether the day
// is already done.
class DailyDigest : public attendance_test::DayBoardDb {
 protected:
  struct Sent {
    std::string url, body;
  };
  void SetUp() override {
    DayBoardDb::SetUp();
    const std::int64_t p = add_person(1, "甲");
    assign(p, daily_roster("日班", shift("日班", 9 * 60, 18 * 60)), "2024-01-01");
  }
  // The date text is dereferenced unchecked, so it must be a valid ISO date. The outcome is what
  // the recorder reports back, by default a successful 204.
  void run(const char* today, base::Outcome<long> outcome = 204) {
    scheduler::send_daily_digest([this] { return schema::open_db(temp.path()); }, *base::parse_iso_date(today),
                                 [&](std::string_view url, std::string_view body) -> base::Outcome<long> {
                                   // The views are copied into strings because they need not
                                   // outlive the call.
                                   sent.push_back({std::string(url), std::string(body)});
                                   return outcome;
                                 });
  }
  std::string stored(const char* key) {
    auto v = db.query_text("SELECT value FROM app_settings WHERE key=?1", key);
    return v && *v ? **v : "<none>";
  }
  std::string message(std::size_t i = 0) {
    auto v = base::json::parse(sent.at(i).body);
    // A body that does not parse is returned whole, so the failed comparison prints it. Asking for
    // a message that was not sent throws from at().
    return v ? v->find("message")->text : sent.at(i).body;
  }
  // Every day of the month worked in full up to the day given.
  void worked(const char* month, int last_day, std::initializer_list<int> except = {}) {
    // One transaction holds all the punches, up to 58 for a month of 29 days. Arriving at 08:55
    // and leaving at 18:05 lies outside the shift's limits on both sides, so a worked day is
    // neither late nor early.
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int d = 1; d <= last_day; ++d) {
      if (std::find(except.begin(), except.end(), d) != except.end()) continue;
      punch(1, fmt::format("{}-{:02}", month, d), "08:55");
      punch(1, fmt::format("{}-{:02}", month, d), "18:05");
    }
    ASSERT_TRUE(db.exec("COMMIT"));
  }
  std::vector<Sent> sent;
};

TEST_F(DailyDigest, NothingHappensWithoutAWebhookOrWhenSwitchedOff) {
  // An older marker is put in first, so that a run which wrongly moved it to 2024-03-15 would
  // show.
  setting("attendance_notify_digest_last", "2024-03-01");
  run("2024-03-15");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(stored("attendance_notify_digest_last"), "2024-03-01");
  setting("attendance_notify_webhook_url", "https://hooks.example.com/x");
  setting("attendance_notify_daily_digest", "0");
  run("2024-03-15");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(stored("attendance_notify_digest_last"), "2024-03-01");
}

TEST_F(DailyDigest, OpenExceptionsOfYesterdaysMonthAreSentOnceADay) {
  setting("attendance_notify_webhook_url", "https://hooks.example.com/x ");
  // Leaving out the 5th gives exactly one absence, well before yesterday: the digest covers the
  // month up to yesterday, not that day alone.
  worked("2024-02", 29, {5});
  run("2024-03-01");  // yesterday lies in February
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://hooks.example.com/x ");
  EXPECT_EQ(message(), "共 1 筆：曠職 1\n・甲（#1）曠職：排班日整天沒有打卡");
  const Value notice = *base::json::parse(sent[0].body);
  EXPECT_EQ(notice.find("event")->text, "attendance_daily_digest");
  EXPECT_EQ(notice.find("title")->text, "2024-02-29 考勤異常摘要");
  EXPECT_EQ(stored("attendance_notify_digest_last"), "2024-03-01");
  EXPECT_EQ(stored("attendance_notify_last_error"), "");
  run("2024-03-01");
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(DailyDigest, NoOpenExceptionStoresTheMarkerAndSendsNothing) {
  setting("attendance_notify_webhook_url", "https://hooks.example.com/x");
  worked("2024-02", 29);
  run("2024-03-01");
  EXPECT_TRUE(sent.empty());
  // The marker is written without a send too, so a day with nothing to report also counts as done.
  EXPECT_EQ(stored("attendance_notify_digest_last"), "2024-03-01");
}

TEST_F(DailyDigest, AFailedSendIsRecordedAndNotRetried) {
  setting("attendance_notify_webhook_url", "https://hooks.example.com/x");
  worked("2024-02", 29, {5});
  run("2024-03-01", base::refuse(base::RefusalKind::unavailable, "Webhook 發送失敗：timeout"));
  ASSERT_EQ(sent.size(), 1u);
  // The stamp is the current time of the test database's setting, not the date passed to run(),
  // which is 2024-03-01.
  EXPECT_EQ(stored("attendance_notify_last_error"), "2024-03-15 10:00「2024-02-29 考勤異常摘要」Webhook 發送失敗：timeout");
  // This time the recorder would report success, so a retry would show up as a second entry.
  run("2024-03-01");
  EXPECT_EQ(sent.size(), 1u);
}

TEST(DigestText, CountsByKindAndThirtyLinesAtMost) {
  std::vector<attendance::DayException> open;
  const auto record = [](const char* kind, int user_no) {
    return attendance::DayException{.kind = kind, .reason = "說明", .name = "員工", .user_no = user_no, .open = true};
  };
  // The late record comes first, yet the summary names missing punches first: the counts follow a
  // fixed order of kinds, while the lines keep the order of the input.
  open.push_back(record("late_early", 3));
  open.push_back(record("missing", 1));
  open.push_back(record("missing", 2));
  EXPECT_EQ(scheduler::digest_text(open),
            "共 3 筆：缺卡 2、遲到早退 1\n・員工（#3）遲到早退：說明\n・員工（#1）缺卡：說明\n・員工（#2）缺卡：說明");
  for (int i = 0; i < 28; ++i) open.push_back(record("absent", 10 + i));
  const std::string text = scheduler::digest_text(open);
  std::vector<std::string> lines;
  for (auto part : base::split(text, '\n')) lines.emplace_back(part);
  // 31 records give one summary line, 30 entries and one line for the remainder. The thirtieth
  // entry is the 27th of the added ones, i = 26, hence number 36.
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0], "共 31 筆：缺卡 2、曠職 28、遲到早退 1");
  EXPECT_EQ(lines[30], "・員工（#36）曠職：說明");
  EXPECT_EQ(lines[31], "……另有 1 筆，請到「考勤 → 月度核對」查看");
}

}  // namespace
