// Day evaluation tests: the roster planning fixture (2024-03-15, a Friday, 10:00 local) with
// writers for punches and requests and a reader of the day board.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/close/month_close_gate.h"
#include "attendance/day/day_board.h"
#include "base/json.h"
#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/roster/roster_fixture.h"

namespace attendance_test {

// Closes a month as the console does, its open exceptions acknowledged; the close's id.
inline base::Outcome<std::int64_t> close_month(db::Db& db, std::string_view month) {
  // An error from the close or from the commit goes back to the caller as it is. The id is handed
  // out after commit_close has succeeded, so a test that holds an id also has the committed close.
  auto closed = attendance::close_month_with_checks(db, month, 1, true);
  if (!closed) return std::unexpected(closed.error());
  if (auto c = attendance::commit_close(*closed); !c) return std::unexpected(c.error());
  return closed->id;
}

// A leave request to write, with its day rows.
struct Leave {
  // The defaults describe an approved full-day annual leave, and a test names just the members it
  // changes, as in {.kind = "half_day", .units = 0.5}. Designated initializers must follow the
  // order of declaration, so moving a member can break such calls.
  std::string type = "annual";
  std::string status = "approved";
  std::string kind = "full_day";
  std::string part;
  std::string start_time, end_time;
  std::optional<double> units = 1.0;  // the day row's units on every date; none: no day rows
};

// The writers insert straight into the tables, so a test can store what a request form might
// refuse, such as an overtime start of "25:99". They check with EXPECT: after a failed insert the
// test goes on, and a returned id is then that of some earlier insert.
class DayBoardDb : public RosterDb {
 protected:
  // Start, end and break are minutes of the day, so 540 and 1080 make a shift from 09:00 to 18:00.
  std::int64_t shift(const std::string& name, int start, int end, std::optional<int> break_start = std::nullopt,
                     std::optional<int> break_end = std::nullopt, int late_grace = 0, int early_grace = 0) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_shifts(name,start_minute,end_minute,break_start_minute,"
                       "break_end_minute,late_grace,early_grace) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                       name, start, end, break_start, break_end, late_grace, early_grace));
    return db.last_insert_rowid();
  }
  // A roster with `shift_id` on every day of the week.
  std::int64_t daily_roster(const std::string& name, std::int64_t shift_id) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_rosters(name) VALUES(?1)", name));
    // The id is read before the loop because each day row inserted below moves last_insert_rowid
    // on.
    const std::int64_t id = db.last_insert_rowid();
    // The same shift goes on weekdays 0 to 6, so a test need not know which day of the week a
    // number means.
    for (int d = 0; d < 7; ++d)
      EXPECT_TRUE(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(?1,?2,?3)",
                         id, d, shift_id));
    return id;
  }
  // Segments are numbered from 1 in the order of the list. A second call for the same shift would
  // start at 1 again, so give all its segments in one call.
  void segments(std::int64_t shift_id, std::initializer_list<std::pair<int, int>> offsets) {
    int no = 0;
    for (const auto& [from, to] : offsets)
      EXPECT_TRUE(db.run("INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) "
                         "VALUES(?1,?2,?3,?4)",
                         shift_id, ++no, from, to));
  }
  // A punch without direction passes an empty db::Value, not an empty text; a test that wants the
  // empty text has to pass it itself.
  void punch(std::uint32_t user_no, const std::string& date, const std::string& time,
             const db::Value& direction = db::Value(), const std::string& source = "") {
    EXPECT_TRUE(db.run("INSERT INTO punches(user_no,date,time,source,direction) VALUES(?1,?2,?3,?4,?5)", user_no, date,
                       time, source, direction));
  }
  // The work date and the date of the punch are stored apart, so a punch made after midnight can
  // be entered for the work day before it.
  std::int64_t correction(std::uint32_t user_no, const std::string& work_date, const std::string& punch_date,
                          const std::string& time, const std::string& kind, const std::string& status = "approved") {
    EXPECT_TRUE(db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                       "status,created_by) VALUES(?1,?2,?3,?4,?5,'忘記打卡',?6,1)",
                       user_no, work_date, punch_date, time, kind, status));
    return db.last_insert_rowid();
  }
  std::int64_t overtime(std::uint32_t user_no, const std::string& work_date, const std::string& start,
                        const std::string& end, const std::string& status = "approved") {
    EXPECT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES(?1,?2,?3,?4,'趕工',?5,1)",
                       user_no, work_date, start, end, status));
    return db.last_insert_rowid();
  }
  std::int64_t leave(std::uint32_t user_no, const std::string& from, const std::string& to, const Leave& l) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                       "requested_by,duration_kind,part,start_time,end_time) VALUES(?1,?2,?3,?4,'事由',?5,1,?6,?7,?8,?9)",
                       user_no, from, to, l.type, l.status, l.kind, l.part, l.start_time, l.end_time));
    // Read before the day rows are inserted: they refer to the request by this id, and their own
    // insert would change last_insert_rowid.
    const std::int64_t id = db.last_insert_rowid();
    if (l.units) {
      // The recursion starts at `from` and adds a day while the date is before `to`, so both ends
      // are included: 03-14 to 03-16 gives three rows. Each row gets the full units, so 1.0 over
      // those dates is three units in total. Dates compare as text, which needs the YYYY-MM-DD
      // form. If `to` lies before `from`, one row for `from` is still written.
      EXPECT_TRUE(db.run("WITH RECURSIVE d(x) AS (SELECT ?2 UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<?3) "
                         "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) "
                         "SELECT ?1,?4,?5,x,?6 FROM d",
                         id, from, to, user_no, l.type, *l.units));
    }
    return id;
  }
  // Setting a key again replaces its value, so a test may change a setting between two
  // evaluations.
  void setting(const std::string& key, const std::string& value) {
    EXPECT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                       "value=excluded.value",
                       key, value));
  }

  // The board as parsed JSON; a failed evaluation fails the test.
  base::json::Value board(const std::string& date, const std::string& q = "", const std::string& filter = "all",
                          std::uint64_t page = 1) {
    auto text = testing_support::answer_text(attendance::evaluate_attendance_days(db, date, q, filter, page));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    // EXPECT does not end the test, so the function leaves here rather than read the text of a
    // failed answer.
    if (!text) return {};
    auto parsed = base::json::parse(*text);
    EXPECT_TRUE(parsed) << *text;
    return parsed ? *parsed : base::json::Value{};
  }
  // The row text of one person on the board (empty when the person has no row there).
  std::string row_text(const std::string& date, std::uint32_t user_no) {
    // The row is cut out of the answer instead of being parsed and dumped again, so a test can
    // compare the very text served, including the order of its members. The search has to leave
    // one person: two rows would come back joined by a comma, which row() cannot parse.
    auto text = testing_support::answer_text(
        attendance::evaluate_attendance_days(db, date, "#" + std::to_string(user_no), "all", 1));
    EXPECT_TRUE(text) << (text ? "" : text.error().text);
    if (!text) return {};
    // The marker is eight characters long, hence the 8 added below to reach the first character
    // after the bracket.
    const auto at = text->find("\"rows\":[");
    if (at == std::string::npos) return {};
    // The rows end the answer, or stand before the people who have not arrived.
    if (const auto tail = text->find(R"(],"not_arrived":)", at); tail != std::string::npos)
      return text->substr(at + 8, tail - at - 8);
    // With no list of people after the rows, the answer ends in "]}", and these two characters are
    // cut off. An empty list therefore gives an empty text.
    std::string rows = text->substr(at + 8);
    return rows.size() >= 2 ? rows.substr(0, rows.size() - 2) : std::string();
  }
  base::json::Value row(const std::string& date, std::uint32_t user_no) {
    auto parsed = base::json::parse(row_text(date, user_no));
    EXPECT_TRUE(parsed) << "no row of #" << user_no;
    return parsed ? *parsed : base::json::Value{};
  }
};

// A string comes back without its quotes and anything else as JSON, so expectations are written as
// 已打卡, 540, null or [0,1]. A member that is absent gives "<missing>", which keeps it apart from
// one that is present and null.
inline std::string text_of(const base::json::Value& v, std::string_view member) {
  const base::json::Value* m = v.find(member);
  if (!m) return "<missing>";
  return m->is_string() ? m->text : base::json::dump(*m);
}

}  // namespace attendance_test
