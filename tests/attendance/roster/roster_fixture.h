// Roster planning tests stand on a fixed day, 2024-03-15 (a Friday) at 10:00 local time, so
// "today", "tomorrow" and the month rules are the same on every run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "api/schedule_routes.h"
#include "attendance/attendance_fixture.h"
#include "crypto/sha256.h"
#include "http/answers.h"
#include "support/answer_text.h"
#include "http/params.h"
#include "platform/clock.h"

namespace attendance_test {

// Has to stay the date that RosterDb::SetUp hands to stand_at; the two constants below are the
// days on either side of it.
inline constexpr char kToday[] = "2024-03-15";
inline constexpr char kTomorrow[] = "2024-03-16";
inline constexpr char kYesterday[] = "2024-03-14";

// A field listed twice keeps its last value, because each assignment overwrites the one before.
inline http::ParamMap form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  http::ParamMap m;
  for (const auto& [k, v] : fields) m[k] = v;
  return m;
}

// The roster operations as the console's forms reach them: read at the edge, then the domain.
inline base::Outcome<std::int64_t> save_shift(db::Db& db, const http::ParamMap& f) {
  // A form that cannot be read returns its error here, before the database is touched, so callers
  // see reading errors and domain refusals through the same Outcome.
  auto form = api::read_shift_form(f);
  if (!form) return std::unexpected(form.error());
  return attendance::save_shift(db, *form);
}
inline base::Outcome<void> delete_shift(db::Db& db, const http::ParamMap& f) {
  return attendance::delete_shift(db, api::form_id(f));
}
inline base::Outcome<attendance::SavedRoster> saved_roster(db::Db& db, const http::ParamMap& f) {
  auto form = api::read_roster_form(f);
  if (!form) return std::unexpected(form.error());
  return attendance::save_roster(db, *form);
}
inline base::Outcome<std::int64_t> save_roster(db::Db& db, const http::ParamMap& f) {
  // Passes an error on unchanged and keeps only the id of a success; saved_roster hands out the
  // complete result.
  auto saved = saved_roster(db, f);
  if (!saved) return std::unexpected(saved.error());
  return saved->id;
}
inline base::Outcome<std::size_t> assign_roster(db::Db& db, const http::ParamMap& f) {
  // The form reader's result goes into the domain call with no check in between, so a refusal seen
  // by a test comes from attendance::assign_roster.
  return attendance::assign_roster(db, api::read_assignment_form(f));
}
inline base::Outcome<void> delete_roster_assignment(db::Db& db, const http::ParamMap& f) {
  return attendance::delete_roster_assignment(db, api::form_id(f));
}
inline base::Outcome<std::size_t> save_person_month_schedule(db::Db& db, const http::ParamMap& f, std::int64_t actor) {
  // The acting user is passed beside the form and is not one of its fields.
  return attendance::save_person_month_schedule(db, api::read_person_month_form(f), actor);
}
inline base::Outcome<std::size_t> copy_schedule_month(db::Db& db, const http::ParamMap& f, std::int64_t actor) {
  return attendance::copy_schedule_month(db, api::read_month_copy_form(f), actor);
}
inline base::Outcome<std::size_t> save_person_schedule(db::Db& db, const http::ParamMap& f, std::int64_t actor) {
  return attendance::save_person_schedule(db, api::read_person_day_batch_form(f), actor);
}
inline base::Outcome<void> delete_person_schedule(db::Db& db, const http::ParamMap& f, std::int64_t actor) {
  return attendance::delete_person_schedule(db, api::read_person_day_form(f), actor);
}
inline base::Outcome<std::string> preview_roster(db::Db& db, const http::ParamMap& q) {
  // The answer is turned into plain text, so a test can compare it as a string.
  return testing_support::answer_text(attendance::preview_roster(db, api::read_roster_preview_query(q)));
}
inline base::Outcome<std::string> person_schedule_month(db::Db& db, const http::ParamMap& q) {
  return testing_support::answer_text(attendance::person_schedule_month(
      db, base::parse_u32(http::query_value(q, "user_no")), http::query_value(q, "month")));
}

class RosterDb : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    // Runs after the base has set up, and a test may call stand_at again to move the clock before
    // it evaluates anything.
    stand_at(2024, 3, 15);
  }
  // The clock override is process-wide, so without this the fixed time would carry over into tests
  // that run later in the same process.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // The moment is computed once and captured by value, so time stands still until the next call.
  // Building it from local time keeps the date the same in whatever time zone the test runs.
  static void stand_at(int year, int month, int day, int hour = 10) {
    const auto t = platform::from_local({year, month, day, hour, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
  }

  // Inserts directly, without the checks of save_shift. The defaults are 08:00 to 17:00 in minutes
  // after midnight.
  std::int64_t add_shift(const std::string& name, int start = 480, int end = 1020) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_shifts(name,start_minute,end_minute) VALUES(?1,?2,?3)", name, start, end));
    return db.last_insert_rowid();
  }
  // A roster working `shift` Monday to Friday.
  std::int64_t add_roster(const std::string& name, std::int64_t shift) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_rosters(name) VALUES(?1)", name));
    // Must be read before the day rows go in, as later inserts can change the last rowid.
    const std::int64_t id = db.last_insert_rowid();
    // All seven weekdays get a row, with 0 as Sunday; 0 and 6 carry a null shift, which makes them
    // days off.
    for (int d = 0; d < 7; ++d)
      EXPECT_TRUE(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(?1,?2,?3)", id,
                         d, d >= 1 && d <= 5 ? db::Value(shift) : db::Value()));
    return id;
  }
  // Takes the person's id, whereas the forms name people by user number. A null end leaves the
  // assignment open-ended, and overlaps are not checked as they are in assign_roster.
  std::int64_t assign(std::int64_t person_id, std::int64_t roster, const std::string& from,
                      const db::Value& to = db::Value()) {
    EXPECT_TRUE(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(?1,?2,?3,?4)",
                       person_id, roster, from, to));
    return db.last_insert_rowid();
  }
  // An empty snapshot with its true digest: a closed month without stored rows.
  void close_month(const std::string& month, const std::string& status = "closed") {
    // The version is one more than the closes already stored for the month, so a second call for
    // the same month adds version 2. The '{}' in the statement and the text being hashed must
    // change together, or the digest no longer matches.
    EXPECT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES(?1,(SELECT COUNT(*)+1 FROM attendance_period_closes WHERE month=?1),?2,"
                       "'{}',?3,1)",
                       month, status, crypto::sha256_hex("{}")));
  }

  // Every row of the planning tables, to show that a refusal wrote nothing.
  std::string planning_rows() {
    // Meant to be taken before and after an operation and compared. The audit table is included,
    // so a refusal that left an audit entry would show too.
    std::string out;
    for (const char* table : {"attendance_shifts", "attendance_shift_segments", "attendance_rosters",
                              "attendance_roster_days", "attendance_assignments", "attendance_calendar",
                              "attendance_person_calendar", "auth_audit"}) {
      // Sorting by the first two columns keeps the text independent of the order in which the
      // database happens to return rows.
      auto rows = db.query_rows(std::string("SELECT * FROM ") + table + " ORDER BY 1,2");
      EXPECT_TRUE(rows) << table;
      out += table;
      for (const auto& r : *rows) {
        out += '|';
        // Null gets its own mark so that it differs from an empty string; integers are written
        // from their numeric member, other values from their text.
        for (const auto& v : r) out += (v.is_null() ? std::string("∅") : v.type == db::Value::Type::Integer ? std::to_string(v.i) : v.s) + ',';
      }
      out += '\n';
    }
    return out;
  }
};

}  // namespace attendance_test
