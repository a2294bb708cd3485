// Work over many items spread over a few threads: each item's result goes to its own place, so
// the order of what is built stays that of the items whatever thread built it. A thread that
// needs something of its own (a database connection) keeps it by its slot.
#pragma once

#include <cstddef>
#include <functional>

namespace base {

// Calls work(i, slot) once for every i below n, on the calling thread (slot 0) and up to
// `threads - 1` more (slots 1 and up, one per thread); returns when all are done. Fewer threads
// when the system gives none: the calling thread then does what is left.
void side_by_side(std::size_t n, std::size_t threads, const std::function<void(std::size_t i, std::size_t slot)>& work);

}  // namespace base
