// Work that reads no database, over many items, spread over a few threads: each item's result
// goes to its own place, so the order of what is built stays that of the items whatever thread
// built it.
#pragma once

#include <cstddef>
#include <functional>

namespace payroll {

// A trial run on four threads takes a few hundred milliseconds; more would only take cores from
// the requests served beside it.
inline constexpr std::size_t kRunThreads = 4;

// Calls work(i) once for every i below n, on the calling thread and up to `threads - 1` more;
// returns when all are done. Fewer threads when the system gives none: the calling thread then
// does what is left.
void side_by_side(std::size_t n, std::size_t threads, const std::function<void(std::size_t)>& work);

}  // namespace payroll
