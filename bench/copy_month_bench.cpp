// Copying a 31-day month of schedules into the next 31-day month for 200 people: the request
// holds the write lock from its first check to its commit, so its length is how long every other
// writer waits. Each iteration opens its own connection, as the route does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/roster/person_schedules.h"
#include "bench_db.h"
#include "schema/open.h"

namespace {

// Sizes the seeded users, the list in the form and the expected row count, so the three stay in
// step when it changes.
constexpr int kPeople = 200;

using bench_db::must;

// Seeding runs once, when the static is initialised on the first call; later calls return the same
// path.
const std::string& database() {
  static const std::string path = bench_db::filled("copy_month", [](db::Db& db) {
    must(db.exec("BEGIN"));
    must(db.exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'日班',480,1020),"
                 "(2,'晚班',780,1320)"));
    must(db.exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'標準'),(2,'輪班')"));
    // Roster 1 gets shift 1 on weekdays 1 to 5 and a NULL shift on 0 and 6; roster 2 gets shift 2
    // on all seven.
    for (int d = 0; d < 7; ++d)
      must(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode) VALUES"
                  "(1,?1,?2,'rest'),(2,?1,2,'same')",
                  d, d >= 1 && d <= 5 ? db::Value(1) : db::Value()));
    // Order matters: the assignments and personal days select from person_identity, which must be
    // filled first. Even user numbers land on roster 1 and odd ones on roster 2 (user 4: 1+0, user
    // 5: 1+1). Every third person, 66 of the 200, also has a shift of their own on 15 January.
    must(db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
        "INSERT INTO person_identity(user_no) SELECT i FROM n; "
        "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1+(user_no%2),'2029-01-01' "
        "FROM person_identity; "
        "INSERT INTO attendance_calendar(date,kind) VALUES('2030-01-01','holiday'),('2030-01-20','workday'); "
        "INSERT INTO holiday_dates(date,name) VALUES('2030-01-28','春節'),('2030-01-29','春節'); "
        "INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id) SELECT user_no,'2030-01-15','shift',2 "
        "FROM person_identity WHERE user_no%3=0",
        kPeople)));
    must(db.exec("COMMIT"));
  }).path;
  return path;
}

void BM_CopyMonthFor200People(benchmark::State& state) {
  std::vector<std::uint32_t> users;
  for (int u = 1; u <= kPeople; ++u) users.push_back(static_cast<std::uint32_t>(u));
  const attendance::MonthCopyForm form{users, timezones::parse_month_range("2030-01"),
                                       timezones::parse_month_range("2030-03")};
  // Called ahead of the loop so that seeding stays out of the measured time.
  const std::string& path = database();
  for (auto _ : state) {
    auto db = schema::open_db(path);
    if (!db) std::abort();
    auto rows = attendance::copy_schedule_month(*db, form, 1);
    // One row per person and day is expected, 200 × 31 = 6200, and a failed result is caught
    // before it is dereferenced.
    if (!rows || *rows != static_cast<std::size_t>(kPeople * 31)) {
      state.SkipWithError(rows ? "wrong row count" : rows.error().text.c_str());
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CopyMonthFor200People)->Unit(benchmark::kMillisecond);

}  // namespace
