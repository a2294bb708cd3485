#include "cli/args.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "devices/device_register.h"

namespace cli {
namespace {

constexpr const char* kNodeRange = "node 須為 0~255: {}";
constexpr const char* kDefaultTcpPort = ":1621";
// The integer parser's own texts.
constexpr const char* kEmptyNumber = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kNumberTooLarge = "number too large to fit in target type";

// Unsigned number of at most `max`, in base 10 or 16, with an optional leading '+'.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view s, std::uint64_t max, int base) {
  if (!s.empty() && s.front() == '+' && s.size() > 1) s.remove_prefix(1);
  if (s.empty()) return std::unexpected(std::string(kEmptyNumber));
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::unexpected(std::string(kInvalidDigit));
    if (!overflow) {
      v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      if (v > max) overflow = true;
    }
  }
  if (overflow) return std::unexpected(std::string(kNumberTooLarge));
  return v;
}

// COM1, com7: a serial port name, which has no TCP port to add.
bool is_serial_port_name(std::string_view s) {
  s = base::trim_ascii(s);
  if (s.size() < 4) return false;
  for (int i = 0; i < 3; ++i)
    if ((s[i] & ~0x20) != "COM"[i]) return false;
  auto n = parse_unsigned(s.substr(3), 0xFFFF, 10);
  return n && *n >= 1 && s[3] != '+';
}

}  // namespace

std::string cli_endpoint(std::string_view address) {
  if (address.find(':') != std::string_view::npos || is_serial_port_name(address)) return std::string(address);
  return std::string(address) + kDefaultTcpPort;
}

std::expected<std::uint64_t, std::string> parse_decimal(std::string_view text, std::uint64_t max) {
  return parse_unsigned(text, max, 10);
}

std::expected<std::uint64_t, std::string> parse_hex(std::string_view text, std::uint64_t max) {
  return parse_unsigned(text, max, 16);
}

std::expected<std::int64_t, std::string> parse_signed(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  else if (text.starts_with('+') && text.size() > 1) text.remove_prefix(1);
  if (text.starts_with('+') || text.starts_with('-')) return std::unexpected(std::string(kInvalidDigit));
  auto v = parse_unsigned(text, negative ? 9223372036854775808ULL : 9223372036854775807ULL, 10);
  if (!v) return std::unexpected(v.error());
  return negative ? static_cast<std::int64_t>(0 - *v) : static_cast<std::int64_t>(*v);
}

std::expected<int, std::string> parse_node_arg(std::string_view text) {
  auto v = parse_unsigned(text, 255, 10);
  if (!v) return std::unexpected(fmt::format(kNodeRange, text));
  return static_cast<int>(*v);
}

std::expected<std::uint32_t, std::string> parse_card_arg(std::string_view text) {
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    auto site = parse_unsigned(base::trim_ascii(text.substr(0, colon)), 0xFFFF, 10);
    if (!site) return std::unexpected(site.error());
    auto card = parse_unsigned(base::trim_ascii(text.substr(colon + 1)), 0xFFFF, 10);
    if (!card) return std::unexpected(card.error());
    return static_cast<std::uint32_t>(*site * 65536 + *card);
  }
  if (text.starts_with("0x") || text.starts_with("0X")) {
    auto v = parse_unsigned(text.substr(2), 0xFFFFFFFF, 16);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
  }
  auto v = parse_unsigned(text, 0xFFFFFFFF, 10);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::string> pick_bind_address(const Args& rest) {
  if (rest.size() < 2) return std::nullopt;
  const auto& a = rest[1];
  if (a.find(':') != std::string::npos && a.find('@') == std::string::npos) return a;
  return std::nullopt;
}

std::expected<std::vector<devices::StartDevice>, std::string> parse_device_seeds(const Args& rest) {
  std::vector<devices::StartDevice> devices;
  std::size_t first = pick_bind_address(rest) ? 2 : 1;
  for (std::size_t i = first; i < rest.size(); ++i) {
    const auto& a = rest[i];
    auto at = a.find('@');
    if (at == std::string::npos) continue;
    auto node = parse_unsigned(std::string_view(a).substr(at + 1), 255, 10);
    if (!node) continue;
    // Station 0 and the broadcast station 255 cannot be configured; refuse before anything is bound.
    if (*node == 0 || *node == 255) return std::unexpected(std::string(devices::kStartNodeRefusal));
    devices.push_back({cli_endpoint(std::string_view(a).substr(0, at)), static_cast<int>(*node)});
  }
  return devices;
}

std::string hex_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

std::string bytes_text(protocol::ByteView bytes) {
  return hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string bytes_text_masked(protocol::ByteView bytes, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += i >= from && i - from < count ? std::string("**") : fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

std::string masked_secret(std::uint32_t value) { return value == 0 ? "0" : "****"; }

std::string_view reply_code_label(std::uint8_t code) {
  switch (code) {
    case 4: return "ACK（成功）";
    case 5: return "NACK（被拒）";
    case 6: return "AUTHERR（驗證失敗）";
    default: return "其他回應";
  }
}

std::string relay_seconds_text(std::uint16_t hundredths) { return fmt::format("{:.1f}s", hundredths / 100.0); }

std::string minutes_text(int minute) {
  if (minute == 0) return "--:--";
  return fmt::format("{:02}:{:02}", minute / 60, minute % 60);
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> nonzero_pairs(std::string_view block, std::size_t piece) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  if (piece < 2) return out;
  for (std::size_t at = 0; at + piece <= block.size(); at += piece)
    if (block[at] != 0)
      out.emplace_back(static_cast<std::uint8_t>(block[at]), static_cast<std::uint8_t>(block[at + 1]));
  return out;
}

std::vector<int> set_bit_positions(std::uint32_t word) {
  std::vector<int> out;
  for (int bit = 0; bit < 32; ++bit)
    if (word & (1u << bit)) out.push_back(bit);
  return out;
}

}  // namespace cli
