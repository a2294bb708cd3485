// The workbench register of the planning benchmarks: a day shift with a lunch break and one
// weekly plan on it with weekends off.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>

#include "attendance/workbench/workbench_records.h"
#include "bench_db.h"

namespace bench_workbench {

inline const attendance::Shift kDayShift{"日班", {{540, 1080}}, {{720, 780}}};

// The payload of the plan "標準": the day shift Monday to Friday, rest at weekends.
inline std::string standard_plan_payload() {
  const attendance::Arrangement work{"work", {kDayShift}, ""};
  const attendance::Arrangement off{"rest", {}, ""};
  const std::vector<attendance::Arrangement> week = {work, work, work, work, work, off, off};
  return attendance::write_plan_payload({"標準", "fixed", week, "", "follow"});
}

// `staff` people on the plan "標準" from 2024, each with four punches a day through March 2024.
inline void fill_planned_march(db::Db& db, int staff) {
  bench_db::must(db.exec("BEGIN"));
  bench_db::must(db.run("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) "
                        "VALUES(1,0,'plan','標準',?1,1)",
                        standard_plan_payload()));
  bench_db::must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<{0}) "
      "INSERT INTO users(user_no,name) SELECT i,'人員'||i FROM n; "
      "INSERT INTO person_identity(user_no) SELECT user_no FROM users; "
      "INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,created_by) "
      "SELECT id,1,'2024-01-01',1 FROM person_identity; "
      "WITH RECURSIVE d(x) AS (SELECT '2024-03-01' UNION ALL SELECT date(x,'+1 day') FROM d WHERE x<'2024-03-31'), "
      "t(v) AS (VALUES('08:55'),('12:01'),('12:58'),('18:04')) "
      "INSERT INTO punches(user_no,date,time,source) SELECT u.user_no,d.x,t.v,'' FROM users u, d, t",
      staff)));
  bench_db::must(db.exec("COMMIT"));
}

}  // namespace bench_workbench
