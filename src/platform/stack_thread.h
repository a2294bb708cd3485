// A named thread with a stack size of the caller's choosing, waited for at once: work that
// recurses deeply on a large input (SQLite's checks of a big file) gets room beyond the default.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace platform {

enum class ThreadEnd {
  finished,   // the body returned
  abnormal,   // the body let a failure escape
};

// Runs `body` on a new thread named `name` (cut to what the system keeps) with `stack_bytes` of
// stack and waits for it to end. The error is the system's text when no thread could start.
std::expected<ThreadEnd, std::string> run_on_own_thread(const std::string& name, std::size_t stack_bytes,
                                                        const std::function<void()>& body);

}  // namespace platform
