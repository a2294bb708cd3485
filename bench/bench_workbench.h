// The workbench register of the planning benchmarks: a day shift with a lunch break and one
// weekly plan on it with weekends off.
#pragma once

#include <string>
#include <vector>

#include "attendance/workbench/workbench_records.h"

namespace bench_workbench {

inline const attendance::Shift kDayShift{"日班", {{540, 1080}}, {{720, 780}}};

// The payload of the plan "標準": the day shift Monday to Friday, rest at weekends.
inline std::string standard_plan_payload() {
  const attendance::Arrangement work{"work", {kDayShift}, ""};
  const attendance::Arrangement off{"rest", {}, ""};
  const std::vector<attendance::Arrangement> week = {work, work, work, work, work, off, off};
  return attendance::write_plan_payload({"標準", "fixed", week, "", "follow"});
}

}  // namespace bench_workbench
