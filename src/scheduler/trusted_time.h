// Trusted time when the host clock is implausible: SNTP servers, the Date header of two plain
// HTTP addresses, then the clocks of the active card machines, in that order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/connect.h"

namespace scheduler {

inline constexpr std::string_view kNoTrustedTimeText = "無法取得有效時間（NTP、中央 HTTP Date 與在線卡機皆失敗）";
inline constexpr std::uint16_t kSntpPort = 123;

struct SntpServer {
  std::string host;
  std::uint16_t port = kSntpPort;
};

struct TimeSources {
  std::vector<SntpServer> sntp;
  std::vector<std::string> http_urls;
};

// The national standard-time server, a large provider's time service, the public pool; the
// central cloud service's web root and a connectivity check, both over plain HTTP.
TimeSources default_time_sources();

struct SntpAnswer {
  bool plausible = false;
  std::optional<std::int64_t> unix_seconds;
};

// One exchange. Only a server's answer to this very request counts: mode 4, stratum 1 to 15 and
// the originate timestamp equal to the transmit timestamp we sent.
SntpAnswer sntp_query(const SntpServer& server);

// Unix seconds of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", also with a numeric offset
// such as "+0800" and without the weekday); none when it does not parse or the offset lies
// outside ±86399 s.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// True when the address answers within 4 s with a Date of the year 2026 or later.
bool http_date_probe(std::string_view url);

// Whether a Unix time lies in the year 2026 or later (UTC).
bool plausible_unix_time(std::int64_t unix_seconds);

// Ok when the host clock is plausible or one source gives a plausible time, else the text above
// (unavailable).
base::Outcome<void> check_trusted_time(const db::Connect& connect, const TimeSources& sources);

}  // namespace scheduler
