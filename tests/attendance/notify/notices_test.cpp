/*
 * Follows a notice from enqueue_notice, which reads the switches and the webhook URL, into the
 * queue of a NoticeSender, which posts it in the background, tries once more after a pause and
 * leaves the outcome in the last-error setting. A scripted fake takes the place of the network, so
 * each test decides which posts fail or hang. Because the sender works on its own thread, the
 * tests poll the database and the fake until the expected state appears. Times in the expected
 * texts come from a replaced wall clock.
 */
#include "attendance/notify/notices.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "attendance/notify/webhook_delivery.h"
#include "attendance/notify/webhook_sender.h"
#include "base/json.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using attendance::NoticeSender;
using namespace std::chrono_literals;

// Polls until the condition holds or the deadline passes (generous: the suite runs under heavy load).
template <class F>
bool eventually(F&& condition, std::chrono::seconds deadline = 60s) {
  // The deadline uses the steady clock, so the wall clock that the tests replace has no influence
  // on it.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Built from local time, so the expected texts hold in whatever time zone the tests run.
platform::WallTime at(int y, int mo, int d, int h, int mi, int s) {
  return platform::from_local(platform::LocalTime{y, mo, d, h, mi, s, 0});
}

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = connect();
    ASSERT_TRUE(db);
    // The blanks around the URL are deliberate test data: a padded URL still counts as a webhook,
    // while one of blanks alone does not.
    ASSERT_TRUE(db::upsert_app_setting(*db, attendance::kNotifyWebhookUrlKey, " https://hooks.example.com/x "));
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void set(std::string_view key, std::string_view value) {
    auto db = connect();
    ASSERT_TRUE(db::upsert_app_setting(*db, key, value));
  }
  std::string last_error() {
    auto db = connect();
    return db::read_app_setting(*db, attendance::kNotifyLastErrorKey).value().value_or("<none>");
  }

  // A sender whose posts answer from `script` (then succeed) and that records what it was given.
  struct Fake {
    // Guards the members below once a sender is running. Tests fill script and held before they
    // create the sender.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> bodies;
    std::vector<base::Outcome<std::uint16_t>> script;
    bool held = false;  // posts wait while held
    std::vector<std::string> lines;
    // Counts posts that have begun, including one that is still held, because the body is recorded
    // before the wait.
    std::size_t posts() {
      std::lock_guard l(m);
      return bodies.size();
    }
    void release() {
      {
        // held changes under the mutex so that a post just about to wait cannot miss it; the lock
        // is dropped before the waiters are woken, so they can take it at once.
        std::lock_guard l(m);
        held = false;
      }
      cv.notify_all();
    }
  };
  // The callbacks keep a reference to fake, so a test must declare it before the sender; it is
  // then destroyed after the sender.
  NoticeSender::Options options(Fake& fake, std::chrono::milliseconds retry = 1ms) {
    return NoticeSender::Options{
        .send =
            [&fake](std::string_view, std::string_view body) -> base::Outcome<std::uint16_t> {
              // The wait needs a unique_lock, which it releases while the post is held; otherwise
              // posts() and release() would block.
              std::unique_lock l(fake.m);
              fake.bodies.emplace_back(body);
              fake.cv.notify_all();
              fake.cv.wait(l, [&] { return !fake.held; });
              // Each post uses up one scripted answer from the front; with none left it answers
              // 204, a success.
              if (fake.script.empty()) return 204;
              auto r = fake.script.front();
              fake.script.erase(fake.script.begin());
              return r;
            },
        .retry_wait = retry,
        .error_line =
            [&fake](std::string_view line) {
              std::lock_guard l(fake.m);
              fake.lines.emplace_back(line);
            },
    };
  }

  // The order of these members matters: connect needs the path of tmp, and db_ needs connect.
  // Destruction runs the other way, so the connection closes before the temporary database goes.
  testing_support::TempDb tmp;
  db::Connect connect = schema::connector(tmp.path());
  db::Result<db::Db> db_ = connect();  // the request's connection
};

TEST_F(Notices, PayloadIsSortedEscapedAndStamped) {
  platform::set_wall_clock_for_tests([] { return at(2025, 3, 4, 9, 15, 7) + 120ms; });
  const std::string body = attendance::attendance_notice_payload("leave_submit", "新\"請假", "line1\nline2");
  EXPECT_TRUE(body.starts_with(R"({"content":"[Orvi Access] 新\"請假\u000aline1\u000aline2","event":"leave_submit",)"))
      << body;
  auto parsed = base::json::parse(body);
  ASSERT_TRUE(parsed) << body;
  EXPECT_EQ(parsed->find("text")->text, "[Orvi Access] 新\"請假\nline1\nline2");
  EXPECT_EQ(parsed->find("message")->text, "line1\nline2");
  const std::regex stamp(R"(2025-03-04T09:15:07\.120[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(parsed->find("timestamp")->text, stamp)) << parsed->find("timestamp")->text;

  // The fraction of a second is as long as needed: none for a whole second, three digits for 120
  // ms and nine for 1500 ns.
  platform::set_wall_clock_for_tests([] { return at(2025, 3, 4, 9, 15, 7); });
  EXPECT_TRUE(std::regex_match(attendance::rfc3339_local_now(), std::regex(R"(2025-03-04T09:15:07[+-]\d\d:\d\d)")));
  platform::set_wall_clock_for_tests([] { return at(2025, 3, 4, 9, 15, 7) + 1500ns; });
  EXPECT_TRUE(
      std::regex_match(attendance::rfc3339_local_now(), std::regex(R"(2025-03-04T09:15:07\.000001500[+-]\d\d:\d\d)")));
}

TEST_F(Notices, FailureThenSuccessClearsTheLastError) {
  set(attendance::kNotifyLastErrorKey, "old");
  Fake fake;
  // One refusal, then the default success: the second attempt delivers the notice.
  fake.script = {base::refuse(base::RefusalKind::unavailable, "Webhook 發送失敗：down")};
  NoticeSender sender(options(fake));
  attendance::enqueue_notice([&]() -> NoticeSender& { return sender; }, *db_, connect, "leave_submit", "新請假申請", "m");
  // The sender writes the empty text after a successful post, so once it appears both posts are
  // done.
  ASSERT_TRUE(eventually([&] { return last_error() == ""; }));
  EXPECT_EQ(fake.posts(), 2u);
  // A first failure that the retry makes good is not reported.
  EXPECT_TRUE(fake.lines.empty());
}

// Only the error of the second attempt is kept, in the setting and in the error line; "first"
// appears in neither. The setting adds the time, cut to the minute, and the title.
TEST_F(Notices, TwoFailuresAreRecordedWithTimeAndTitle) {
  platform::set_wall_clock_for_tests([] { return at(2025, 3, 4, 9, 15, 30); });
  Fake fake;
  fake.script = {base::refuse(base::RefusalKind::unavailable, "first"), base::refuse(base::RefusalKind::unavailable, "Webhook 發送失敗：http status: 500")};
  NoticeSender sender(options(fake));
  attendance::enqueue_notice([&]() -> NoticeSender& { return sender; }, *db_, connect, "leave_review", "請假申請審核結果", "m");
  ASSERT_TRUE(eventually([&] { return last_error() != "<none>"; }));
  EXPECT_EQ(last_error(), "2025-03-04 09:15「請假申請審核結果」Webhook 發送失敗：http status: 500");
  std::lock_guard l(fake.m);
  EXPECT_EQ(fake.lines, std::vector<std::string>{"attendance webhook notify error: Webhook 發送失敗：http status: 500\n"});
}

TEST_F(Notices, A65thWaitingNoticeIsDropped) {
  platform::set_wall_clock_for_tests([] { return at(2025, 3, 4, 9, 15, 0); });
  Fake fake;
  fake.held = true;
  NoticeSender sender(options(fake));
  auto source = [&]() -> NoticeSender& { return sender; };
  attendance::enqueue_notice(source, *db_, connect, "leave_submit", "t0", "m");
  // The sender must have taken t0 out of the queue before more are added; otherwise t0 could still
  // hold one of the 64 places and the count below would be off by one.
  ASSERT_TRUE(eventually([&] { return fake.posts() == 1; })) << "the sender holds the first post";
  for (int i = 1; i <= 64; ++i) attendance::enqueue_notice(source, *db_, connect, "leave_submit", fmt::format("t{}", i), "m");
  EXPECT_EQ(last_error(), "<none>") << "64 wait";
  attendance::enqueue_notice(source, *db_, connect, "leave_submit", "t65", "m");
  // No polling is needed here: the refusal is written by enqueue_notice itself, before it returns.
  EXPECT_EQ(last_error(), "2025-03-04 09:15「t65」通知佇列已滿，這則未送出");

  fake.release();
  // t0 and the 64 waiting notices make 65 posts; t65 is not among them.
  ASSERT_TRUE(eventually([&] { return fake.posts() == 65; }));
  std::lock_guard l(fake.m);
  for (int i = 0; i < 65; ++i)
    EXPECT_EQ(base::json::parse(fake.bodies[i])->find("title")->text, fmt::format("t{}", i)) << "in queue order";
}

TEST_F(Notices, SwitchesAndAnEmptyUrlKeepNoticesOut) {
  Fake fake;
  NoticeSender sender(options(fake));
  int asked = 0;
  // The sender is handed over through a function, so the test can count how often it is asked for:
  // a notice that is switched off must not even get that far.
  auto source = [&]() -> NoticeSender& {
    ++asked;
    return sender;
  };
  set(attendance::kNotifyOnSubmitKey, "0");
  set(attendance::kNotifyOnReviewKey, "");
  attendance::enqueue_notice(source, *db_, connect, "overtime_submit", "t", "m");
  EXPECT_EQ(asked, 0) << "a switch of 0 silences new requests";
  attendance::enqueue_notice(source, *db_, connect, "leave_manager_review", "t", "m");
  EXPECT_EQ(asked, 1) << "manager reviews go by the review switch, which any text but 0 leaves on";
  ASSERT_TRUE(eventually([&] { return fake.posts() == 1; }));
  // The sender clears the error setting after the post returns.
  ASSERT_TRUE(eventually([&] { return last_error() == ""; }));

  set(attendance::kNotifyOnSubmitKey, "1");
  set(attendance::kNotifyWebhookUrlKey, "  \t ");
  attendance::enqueue_notice(source, *db_, connect, "leave_submit", "t", "m");
  EXPECT_EQ(asked, 1) << "a blank URL is no webhook";
  EXPECT_EQ(last_error(), "") << "nothing recorded for the blank URL";
}

TEST_F(Notices, StopCutsTheRetryPauseAndDropsWaitingNotices) {
  Fake fake;
  fake.script = {base::refuse(base::RefusalKind::unavailable, "down")};
  // With a pause of an hour, the test can only finish in time if stop() ends the wait.
  auto sender = std::make_unique<NoticeSender>(options(fake, std::chrono::hours(1)));
  auto source = [&]() -> NoticeSender& { return *sender; };
  attendance::enqueue_notice(source, *db_, connect, "leave_submit", "a", "m");
  attendance::enqueue_notice(source, *db_, connect, "leave_submit", "b", "m");
  ASSERT_TRUE(eventually([&] { return fake.posts() == 1; }));
  // posts() reaches 1 before the fake has returned its answer, so the stop may come just before
  // the pause or within it; in both cases no second attempt may follow.
  sender->stop();
  attendance::enqueue_notice(source, *db_, connect, "leave_submit", "c", "m");
  EXPECT_TRUE(last_error().ends_with("「c」通知佇列已滿，這則未送出")) << "a stopped sender takes nothing";
  sender.reset();  // joins: the hour-long pause was cut short
  // After the join no further post can start, so 1 is final: "a" was not retried and "b" was never
  // sent.
  EXPECT_EQ(fake.posts(), 1u);
}

}  // namespace
