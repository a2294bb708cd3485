// The Date header of one plain GET (the scheduler's trusted-time probe).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The value of the answer's "Date" header (name without regard to case); none when the request
// fails, no answer arrives within `time_out` or the answer has no such header. Redirects are
// not followed: any answer carries the time of the server that gave it.
std::optional<std::string> fetch_date_header(std::string_view url, std::chrono::milliseconds time_out);

}  // namespace net
