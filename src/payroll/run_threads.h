// How many threads a payroll computation spreads its work that reads no database over
// (base::side_by_side).
#pragma once

#include <cstddef>

namespace payroll {

// A trial run on four threads takes a few hundred milliseconds; more would only take cores from
// the requests served beside it.
inline constexpr std::size_t kRunThreads = 4;

}  // namespace payroll
