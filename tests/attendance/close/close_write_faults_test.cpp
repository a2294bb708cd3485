// The month close and its reopening under every write fault in turn, through their routes as the
// console calls them: after a restart the month is closed whole (its stored text hashes to its
// digest) or not at all, success was answered only where the close holds, every refusal is in
// words, and the day rows and month totals the running program keeps show what the file holds.
#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "api/month_close_routes.h"
#include "attendance/close/month_close.h"
#include "attendance/close/month_close_gate.h"
#include "attendance/close/month_close_history.h"
#include "attendance/day/day_board_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/kept_state.h"
#include "support/route_answers.h"

namespace {

using testing_support::RouteAnswer;

// A day of the month that is closed.
const std::vector<std::string> kBoardDates{"2024-02-05"};

class CloseWriteFaults : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const std::int64_t p = add_person(1, "甲");
    assign(p, daily_roster("日班", shift("日班", 0, 23 * 60 + 59)), "2024-01-01");
    punch(1, "2024-02-05", "08:00");
  }

  // Each run on a copy of the database as it stands now, with the day rows of both dates kept
  // before the route is called.
  void sweep(const std::string& name, const std::string& path, const std::string& body,
             api::Handler handler, const std::function<void(db::Db&, bool answered_ok, const std::string& where)>& check) {
    std::optional<testing_support::TempDb> run_file;
    RouteAnswer answer;
    std::string memory;  // where the running program's kept rows disagreed with the file
    testing_support::SweepSteps s;
    s.name = name;
    s.most_points = 12;
    s.prepare = [&] {
      run_file.emplace();
      testing_support::copy_database(db, temp.path(), run_file->path());
      auto c = schema::open_db(run_file->path()).value();
      for (const auto& date : kBoardDates) {
        auto board = testing_support::answer_text(attendance::evaluate_attendance_whole_day(c, date, ""));
        ASSERT_TRUE(board && board->find("甲") != std::string::npos) << date;
      }
    };
    s.operate = [&] {
      testing_support::ApiCaller caller(run_file->path());
      answer = testing_support::read_route_answer(caller.post(handler, path, body));
      memory = testing_support::power_is_lost()
                   ? ""
                   : testing_support::kept_day_rows_disagree(run_file->path(), kBoardDates, {"2024-02"});
      return answer.done;
    };
    s.close_all = [] {};
    s.check = [&](bool ok, const std::string& where) {
      EXPECT_EQ(memory, "") << where << ": before the restart";
      if (!ok) {
        EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
      }
      ASSERT_EQ(testing_support::integrity_of(run_file->path()), "ok") << where;
      auto d = schema::open_db(run_file->path());
      ASSERT_TRUE(d) << where << ": " << d.error().display();
      auto closes = d->query_rows("SELECT id FROM attendance_period_closes");
      ASSERT_TRUE(closes) << where;
      for (const auto& r : *closes) {
        auto verified = attendance::verify_close_snapshot(*d, r[0].i);
        EXPECT_TRUE(verified) << where << ": a stored close is not whole";
      }
      check(*d, ok, where);
    };
    testing_support::sweep_write_faults(s);
  }
  static std::string closed_states(db::Db& d) {
    auto rows = d.query_rows("SELECT status FROM attendance_period_closes ORDER BY id");
    std::string out;
    for (const auto& r : rows.value_or(std::vector<db::Row>{})) out += r[0].s + " ";
    return out;
  }
  static std::int64_t audits(db::Db& d, const std::string& action) {
    return d.query_int("SELECT COUNT(*) FROM auth_audit WHERE action=?1", action)->value_or(-1);
  }
};

TEST_F(CloseWriteFaults, CloseAndReopenAreWholeOrAbsent) {
  sweep("month close", "/api/attendance/period-close", "month=2024-02&acknowledged=1", api::close_attendance_period,
        [](db::Db& d, bool ok, const std::string& where) {
          const std::string now = closed_states(d);
          EXPECT_TRUE(now.empty() || now == "closed ") << where << ": " << now;
          EXPECT_EQ(audits(d, "attendance_period_close"), now.empty() ? 0 : 1) << where << ": the close and its audit row parted";
          if (ok) {
            EXPECT_EQ(now, "closed ") << where << ": success answered, the month is open";
          }
        });

  auto closed = attendance::close_month_with_checks(db, "2024-02", 1, true);
  ASSERT_TRUE(closed && attendance::commit_close(*closed));
  const std::int64_t id = db.query_int("SELECT id FROM attendance_period_closes").value().value();
  sweep("month reopen", "/api/attendance/period-close/reopen", fmt::format("id={}&reason={}", id,
        testing_support::form_encode("補登遺漏的打卡")), api::reopen_attendance_period,
        [](db::Db& d, bool ok, const std::string& where) {
          const std::string now = closed_states(d);
          EXPECT_TRUE(now == "closed " || now == "reopened ") << where << ": " << now;
          EXPECT_EQ(audits(d, "attendance_period_reopen"), now == "reopened " ? 1 : 0)
              << where << ": the reopening and its audit row parted";
          if (ok) {
            EXPECT_EQ(now, "reopened ") << where;
          }
        });
}

}  // namespace
