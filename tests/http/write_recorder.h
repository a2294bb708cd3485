// A response writer that keeps every write, and can fail one, plus the fixed header lines every
// answer carries: what the response tests compare against.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "http/answers.h"

namespace http_test {

inline constexpr const char* kFixedTail =
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: same-origin\r\n"
    "Content-Security-Policy-Report-Only: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'self'; object-src 'none'; frame-ancestors 'none'\r\n";

struct Recorder {
  std::vector<std::string> writes;
  int fail_at = -1;  // index of the write that fails
  http::WriteAll writer() {
    return [this](std::string_view b) -> base::IoStatus {
      if (static_cast<int>(writes.size()) == fail_at) return std::unexpected(base::os_error(EPIPE));
      writes.emplace_back(b);
      return {};
    };
  }
};

}  // namespace http_test
