// A plain GET of an outside open-data address, bounded in time and size, for sources that only
// publish text (public holiday calendars, official rate tables).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace payroll {

inline constexpr std::size_t kFetchLimitBytes = 2 * 1024 * 1024;

// The body as text (at most 2 MiB), or the failure's text: no connection, the time-out (whole
// seconds, for the whole exchange), an error status or a body over the limit. TLS certificates
// are verified and redirects followed.
std::expected<std::string, std::string> http_get_text(const std::string& url, int timeout_seconds);

}  // namespace payroll
