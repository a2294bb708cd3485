#include "protocol/transport.h"

#include <algorithm>
#include <charconv>

#include "base/strings.h"
#include "platform/serial_port.h"
#include "protocol/transport_internal.h"

namespace protocol {
namespace {

constexpr std::string_view kStdText = "std";
constexpr std::string_view kShortText = "short";
constexpr std::string_view kHOpenPrefix = "h_open:";

bool h_open_complete(std::uint8_t node, ByteView b) {
  const std::size_t n = b.size();
  std::size_t start = 0;
  for (;;) {
    auto it = std::find(b.begin() + static_cast<std::ptrdiff_t>(start), b.end(), kShortStart);
    if (it == b.end()) return false;
    const std::size_t e = static_cast<std::size_t>(it - b.begin());
    if (n < e + 2) return false;
    start = e + 1;
    const std::size_t len = b[e + 1];
    if (len < 4 || e + len + 2 > n) continue;
    auto frame = decode_frame(b.subspan(e, len + 2));
    if (!frame) continue;
    if (frame->destination() == 0x00 && frame->code() == kReplyData && !frame->data.empty() && frame->data[0] == node) {
      return true;
    }
  }
}

}  // namespace

std::string reply_end_text(const ReplyEnd& end) {
  switch (end.kind) {
    case ReplyEnd::Kind::Std:
      return std::string(kStdText);
    case ReplyEnd::Kind::Short:
      return std::string(kShortText);
    case ReplyEnd::Kind::HOpen:
      return std::string(kHOpenPrefix) + std::to_string(end.node);
  }
  return {};
}

std::optional<ReplyEnd> parse_reply_end(std::string_view text) {
  if (text == kStdText) return ReplyEnd::standard();
  if (text == kShortText) return ReplyEnd::short_reply();
  if (text.starts_with(kHOpenPrefix)) {
    auto digits = text.substr(kHOpenPrefix.size());
    std::uint8_t node = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), node);
    if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size()) return ReplyEnd::h_open(node);
  }
  return std::nullopt;
}

bool reply_complete(const ReplyEnd& end, ByteView received) {
  switch (end.kind) {
    case ReplyEnd::Kind::Std: {
      if (received.size() < 6) return false;
      auto len = frame_length(received);
      return len && *len <= received.size();
    }
    case ReplyEnd::Kind::Short:
      return received.size() >= 2 && received.size() >= std::size_t{received[1]} + 2;
    case ReplyEnd::Kind::HOpen:
      return h_open_complete(end.node, received);
  }
  return false;
}

std::size_t reply_limit(const ReplyEnd& end) { return end.kind == ReplyEnd::Kind::HOpen ? 4096 : 70000; }

namespace detail {

std::size_t expected_reply_length(const ReplyEnd& end, ByteView received) {
  constexpr std::size_t kShortestFrame = 6;
  std::size_t expected = received.size();
  switch (end.kind) {
    case ReplyEnd::Kind::Std:
      expected = std::max(expected, frame_length(received).value_or(kShortestFrame));
      break;
    case ReplyEnd::Kind::Short:
      expected = std::max<std::size_t>(expected, received.size() >= 2 ? std::size_t{received[1]} + 2 : 2);
      break;
    case ReplyEnd::Kind::HOpen:
      // Frames of other nodes and noise may come before the wanted one: the whole buffer.
      expected = reply_limit(end);
      break;
  }
  return std::min(expected, reply_limit(end) + 1);
}

}  // namespace detail

std::optional<std::uint32_t> serial_port_number(std::string_view endpoint) {
  auto s = base::trim_ascii(endpoint);
  if (s.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((s[i] | 0x20) != "com"[i]) return std::nullopt;
  }
  auto digits = s.substr(3);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

std::optional<std::string> normalize_serial_port(std::string_view endpoint) {
  auto n = serial_port_number(endpoint);
  if (!n) return std::nullopt;
  return "COM" + std::to_string(*n);
}

bool is_serial_port_name(std::string_view endpoint) { return serial_port_number(endpoint).has_value(); }

std::vector<std::string> list_serial_ports() {
  auto numbers = platform::serial::list_port_numbers();
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (auto n : numbers) out.push_back("COM" + std::to_string(n));
  return out;
}

std::uint32_t serial_timeout_ms(Timeout timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  if (ms <= 0) return 1;
  if (ms > 4294967294LL) return 4294967294U;
  return static_cast<std::uint32_t>(ms);
}

base::IoResult<TransportReply> open_transport(std::string_view endpoint, ByteView request, Timeout timeout,
                                        const ReplyEnd& end) {
  if (auto port = serial_port_number(endpoint)) return detail::serial_exchange(*port, request, timeout, end);
  return detail::tcp_exchange(endpoint, request, timeout, end);
}

}  // namespace protocol
