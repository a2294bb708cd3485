// The attendance register of the roster benchmarks: three shifts and three weekly rosters, and
// staff on them with four punches a day through March 2024.
#pragma once

#include <fmt/format.h>

#include "bench_db.h"

namespace bench_rosters {

// The three shifts and the three weekly rosters. Inside the caller's transaction.
inline void seed_three_rosters(db::Db& db) {
  using bench_db::must;
  must(db.exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,break_start_minute,"
               "break_end_minute,late_grace) VALUES(1,'日班',540,1080,720,780,5),(2,'早班',480,1020,720,780,5),"
               "(3,'晚班',780,1320,1080,1110,0)"));
  must(db.exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'標準'),(2,'早班'),(3,'輪班')"));
  for (int d = 0; d < 7; ++d)
    must(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,?1,?2),(2,?1,?3),"
                "(3,?1,3)",
                d, d >= 1 && d <= 5 ? db::Value(1) : db::Value(), d >= 1 && d <= 6 ? db::Value(2) : db::Value()));
}

// Inside the caller's transaction.
inline void seed_rostered_staff(db::Db& db, int staff) {
  using bench_db::must;
  seed_three_rosters(db);
  must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
      "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
      "INSERT INTO person_identity(user_no) SELECT user_no FROM users; "
      "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) SELECT id,1+(user_no%3),'2024-01-01' "
      "FROM person_identity; "
      "WITH RECURSIVE d(x) AS (SELECT '2024-03-01' UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<'2024-03-31'), "
      "t(v) AS (VALUES('08:55'),('12:01'),('12:58'),('18:04')) "
      "INSERT INTO punches(user_no,date,time,source) SELECT u.user_no,d.x,t.v,'' FROM users u, d, t",
      staff)));
}

}  // namespace bench_rosters
