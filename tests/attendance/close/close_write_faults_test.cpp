// The month close and its reopening under every write fault in turn: after a restart the month is
// closed whole (its stored text hashes to its digest) or not at all, and success was answered only
// where the close holds.
#include <gtest/gtest.h>

#include <optional>

#include "attendance/close/month_close.h"
#include "attendance/close/month_close_gate.h"
#include "attendance/close/month_close_history.h"
#include "attendance/day/day_board_fixture.h"
#include "schema/open.h"
#include "support/faulting_files.h"

namespace {

class CloseWriteFaults : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const std::int64_t p = add_person(1, "甲");
    assign(p, daily_roster("日班", shift("日班", 0, 23 * 60 + 59)), "2024-01-01");
  }

  void sweep(const std::string& name, const std::function<bool(db::Db&)>& operate,
             const std::function<void(db::Db&, bool answered_ok, const std::string& where)>& check) {
    std::optional<testing_support::TempDb> run_file;
    std::optional<db::Db> c;
    testing_support::SweepSteps s;
    s.name = name;
    s.most_points = 12;
    s.prepare = [&] {
      c.reset();
      run_file.emplace();
      testing_support::copy_database(db, temp.path(), run_file->path());
      c = schema::open_db(run_file->path()).value();
    };
    s.operate = [&] { return operate(*c); };
    s.close_all = [&] { c.reset(); };
    s.check = [&](bool ok, const std::string& where) {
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
};

TEST_F(CloseWriteFaults, CloseAndReopenAreWholeOrAbsent) {
  const auto close = [](db::Db& c) {
    auto closed = attendance::close_month_with_checks(c, "2024-02", 1, true);
    return closed && attendance::commit_close(*closed).has_value();
  };
  sweep("month close", close, [](db::Db& d, bool ok, const std::string& where) {
    const std::string now = closed_states(d);
    EXPECT_TRUE(now.empty() || now == "closed ") << where << ": " << now;
    if (ok) {
      EXPECT_EQ(now, "closed ") << where << ": success answered, the month is open";
    }
  });

  ASSERT_TRUE(close(db));
  const std::int64_t id = db.query_int("SELECT id FROM attendance_period_closes").value().value();
  sweep(
      "month reopen",
      [id](db::Db& c) {
        auto tx = db::Tx::immediate(c);
        return tx && attendance::reopen_attendance_month(c, id, 1, "補登遺漏的打卡").has_value() &&
               tx->commit().has_value();
      },
      [](db::Db& d, bool ok, const std::string& where) {
        const std::string now = closed_states(d);
        EXPECT_TRUE(now == "closed " || now == "reopened ") << where << ": " << now;
        if (ok) {
          EXPECT_EQ(now, "reopened ") << where;
        }
      });
}

}  // namespace
