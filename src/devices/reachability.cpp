#include "devices/reachability.h"

#include <cmath>
#include <cstdlib>

#include "platform/ping.h"
#include "base/net_address.h"
#include "base/strings.h"

namespace devices {
namespace {

constexpr const char* kNotAnIpText = "卡機位址不是有效的 IP";
constexpr const char* kPingFailedText = "無法執行 ping：";

bool digit_or_dot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

std::optional<std::uint32_t> reply_line_time(std::string_view line) {
  const std::string lower = base::ascii_lower(line);
  const std::size_t ms = lower.find("ms");
  if (ms == std::string::npos) return std::nullopt;
  // Trimming the front as well changes nothing: only the end of this text is looked at.
  const std::string_view before = base::trim_space(std::string_view(lower).substr(0, ms));
  std::size_t start = before.size();
  while (start > 0 && digit_or_dot(before[start - 1])) --start;
  const std::string run(before.substr(start));
  if (run.empty()) return std::nullopt;
  if (start > 0 && before[start - 1] == '<') return 0;
  // A plain decimal: digits with at most one dot, at least one digit.
  std::size_t dots = 0, digits = 0;
  for (char c : run) (c == '.' ? dots : digits) += 1;
  if (dots > 1 || digits == 0) return std::nullopt;
  const double v = std::strtod(run.c_str(), nullptr);
  const double rounded = std::round(v);
  if (rounded <= 0) return 0;
  if (rounded >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::optional<std::uint32_t> parse_ping_output(std::string_view output) {
  const std::string text = base::utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("TTL=") != std::string_view::npos) return reply_line_time(line);
  }
  return std::nullopt;
}

base::Outcome<std::optional<std::uint32_t>> ping_echo_time(std::string_view address) {
  // No "-": the address must never be read as an option of the ping program.
  if (address.empty() || address.find('-') != std::string_view::npos || !base::parse_ip(address)) {
    return base::refuse(base::RefusalKind::invalid_input, kNotAnIpText);
  }
  auto out = platform::run_ping_once(std::string(address));
  if (!out) return base::refuse(base::RefusalKind::unavailable, std::string(kPingFailedText) + out.error());
  return parse_ping_output(*out);
}

}  // namespace devices
