/*
 * Asks outside sources whether the present year is plausible when the host clock's is not. Each
 * probe boils its answer down to plausible or not; the time it found is not passed on by
 * check_trusted_time, and no clock is set here. A failed probe only moves the search to the next
 * source, and the refusal comes after the last one. SNTP and HTTP answers become Unix seconds and
 * share plausible_unix_time, while a card machine's year is compared directly.
 */
#include "scheduler/trusted_time.h"

#include <array>
#include <chrono>
#include <cstring>

#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "crypto/random.h"
#include "devices/device_records.h"
#include "net/date_header.h"
#include "platform/clock.h"
#include "platform/udp_query.h"
#include "protocol/branch_link.h"
#include "protocol/device_clock.h"
#include "scheduler/scheduler.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSntpSize = 48;
constexpr std::uint8_t kClientRequest = 0x23;  // leap indicator 0, version 4, mode 3
constexpr std::uint8_t kServerMode = 4;
constexpr std::size_t kOriginOffset = 24;
constexpr std::size_t kTransmitOffset = 40;
constexpr std::int64_t kNtpToUnix = 2208988800;
constexpr auto kSntpTimeOut = 3000ms;
constexpr auto kHttpTimeOut = 4s;
constexpr std::int64_t kMaxOffsetSeconds = 86399;
constexpr std::string_view kConnectivityCheckUrl = "http://connectivitycheck.gstatic.com/generate_204";
constexpr std::string_view kPlainHttp = "http://";

// The host part of a base URL ("https://host:port/path" gives "host:port").
std::string_view host_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // Without a slash, find gives npos and substr keeps the whole remainder.
  return url.substr(0, url.find('/'));
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::optional<int> month_of(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (base::iequals_ascii(name, kMonths[i])) return static_cast<int>(i) + 1;
  return std::nullopt;
}

std::optional<std::int64_t> number_of(std::string_view text, std::size_t min_len, std::size_t max_len) {
  // The upper length also keeps the sum below far from overflow; the callers here allow at most
  // four digits.
  if (text.size() < min_len || text.size() > max_len) return std::nullopt;
  for (char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::int64_t v = 0;
  for (char ch : text) v = v * 10 + (ch - '0');
  return v;
}

// "GMT", "UT", "UTC", "Z" or ±HHMM, in seconds east of UTC.
std::optional<std::int64_t> zone_offset(std::string_view zone) {
  if (base::iequals_ascii(zone, "GMT") || base::iequals_ascii(zone, "UTC") || base::iequals_ascii(zone, "UT") ||
      base::iequals_ascii(zone, "Z"))
    return 0;
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
  auto hours = number_of(zone.substr(1, 2), 2, 2), minutes = number_of(zone.substr(3, 2), 2, 2);
  // Hours are not bounded here: "+9900" passes as 356400 and is then refused by the range test in
  // parse_http_date.
  if (!hours || !minutes || *minutes > 59) return std::nullopt;
  const std::int64_t offset = *hours * 3600 + *minutes * 60;
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

TimeSources default_time_sources() {
  TimeSources s;
  s.sntp = {{"time.stdtime.gov.tw"}, {"time.google.com"}, {"pool.ntp.org"}};
  // Only the host and port of the cloud address are kept. Its scheme gives way to plain HTTP, so
  // no certificate check depends on the clock in doubt.
  s.http_urls = {std::string(kPlainHttp) + std::string(host_of(cloud::cloud_base_url())) + "/",
                 std::string(kConnectivityCheckUrl)};
  return s;
}

bool plausible_unix_time(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_seconds}};
  // floor rounds down before 1970 too: -1 falls on 1969-12-31, where truncation would give
  // 1970-01-01.
  return year_month_day{floor<days>(t)}.year() >= year{kLowestPlausibleYear};
}

SntpAnswer sntp_query(const SntpServer& server) {
  std::array<std::uint8_t, kSntpSize> request{};
  request[0] = kClientRequest;
  // An unguessable transmit timestamp: the server copies it into the originate field of its
  // answer, so a datagram that is not the answer to this request cannot pass.
  if (!crypto::fill_random(request.data() + kTransmitOffset, 8)) return {};
  auto reply = platform::udp_query(server.host, server.port, request, kSntpTimeOut, kSntpSize);
  if (!reply || reply->size() < kSntpSize) return {};
  const std::uint8_t* r = reply->data();
  const std::uint8_t stratum = r[1];
  // The low three bits of the first byte hold the mode; the leap and version bits above them are
  // masked off.
  if ((r[0] & 0x07) != kServerMode || stratum < 1 || stratum > 15) return {};
  if (std::memcmp(r + kOriginOffset, request.data() + kTransmitOffset, 8) != 0) return {};
  // NTP counts seconds from 1900 and Unix from 1970. The value is widened to signed 64 bits first,
  // so a time before 1970 turns negative instead of wrapping.
  const std::int64_t unix_seconds = static_cast<std::int64_t>(be32(r + kTransmitOffset)) - kNtpToUnix;
  // The seconds are returned even when implausible, so a caller must test the flag and not merely
  // whether a value is present.
  return {plausible_unix_time(unix_seconds), unix_seconds};
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  // Runs of spaces split into empty pieces, which are dropped so that extra padding does not
  // change the word count.
  std::vector<std::string_view> words;
  for (std::string_view w : base::split(base::trim_ascii(text), ' '))
    if (!w.empty()) words.push_back(w);
  // It is removed without being compared with the date, so a weekday that disagrees is accepted.
  if (!words.empty() && words[0].ends_with(',')) words.erase(words.begin());  // the weekday
  if (words.size() != 5) return std::nullopt;
  auto d = number_of(words[0], 1, 2);
  auto mo = month_of(words[1]);
  auto y = number_of(words[2], 4, 4);
  const auto clock = base::split(words[3], ':');
  auto offset = zone_offset(words[4]);
  if (!d || !mo || !y || clock.size() != 3 || !offset || *offset < -kMaxOffsetSeconds || *offset > kMaxOffsetSeconds)
    return std::nullopt;
  auto h = number_of(clock[0], 2, 2), mi = number_of(clock[1], 2, 2), s = number_of(clock[2], 2, 2);
  // Second 60 is let in for a leap second and simply carries over: 23:59:60 becomes 00:00:00 of
  // the next day.
  if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  const year_month_day date{year{static_cast<int>(*y)}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // Day and month have only been read one by one so far; this refuses pairs such as 31 Apr or day
  // 0.
  if (!date.ok()) return std::nullopt;
  const std::int64_t day_start = sys_days{date}.time_since_epoch().count() * std::int64_t{86400};
  // The offset counts east of UTC, so it is subtracted: 08:49:37 +0800 is 31777 - 28800 = 2977 s,
  // or 00:49:37 UTC.
  return day_start + *h * 3600 + *mi * 60 + *s - *offset;
}

bool http_date_probe(std::string_view url) {
  auto date = net::fetch_date_header(url, kHttpTimeOut);
  if (!date) return false;
  auto seconds = parse_http_date(*date);
  return seconds && plausible_unix_time(*seconds);
}

base::Outcome<void> check_trusted_time(const db::Connect& connect, const TimeSources& sources) {
  if (host_clock_plausible()) return {};
  for (const SntpServer& server : sources.sntp)
    if (sntp_query(server).plausible) return {};
  for (const std::string& url : sources.http_urls)
    if (http_date_probe(url)) return {};
  // Filled before the loop so that the connection is released before any card machine is
  // contacted. A failed open or query leaves the list empty, and the refusal follows.
  std::vector<devices::ActiveDevice> machines;
  if (auto db = connect()) {
    if (auto active = devices::list_active_devices(*db)) machines = std::move(*active);
  }
  for (const devices::ActiveDevice& d : machines) {
    // An address that parses as a branch address is passed over before any clock read is tried.
    if (protocol::parse_branch_address(d.address)) continue;
    auto record = protocol::read_device_clock(d.address, d.node);
    if (!record) continue;
    auto t = protocol::parse_device_time(*record);
    // The year is taken as the machine reports it, with no time zone conversion.
    if (t && t->date.year() >= std::chrono::year{kLowestPlausibleYear}) return {};
  }
  return base::refuse(base::RefusalKind::unavailable, kNoTrustedTimeText);
}

}  // namespace scheduler
