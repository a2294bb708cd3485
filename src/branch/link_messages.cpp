/*
 * Translates between a link's wire forms and program values: error kinds to names and back, JSON
 * text to members, a close status to bytes. The functions keep no state, and malformed input
 * becomes null, none or Other instead of an error.
 */
#include "branch/link_messages.h"

#include <array>
#include <charconv>
#include <utility>

namespace branch {
namespace {

using Kind = base::IoErrorKind;

// Searched in both directions, first match winning, so each name and each kind must stay unique
// for a round trip to hold.
constexpr std::array<std::pair<std::string_view, Kind>, 10> kRelayKinds{{
    {"timed_out", Kind::TimedOut},
    {"would_block", Kind::WouldBlock},
    {"refused", Kind::ConnectionRefused},
    {"reset", Kind::ConnectionReset},
    {"aborted", Kind::ConnectionAborted},
    {"not_connected", Kind::NotConnected},
    {"eof", Kind::UnexpectedEof},
    {"invalid_data", Kind::InvalidData},
    {"invalid_input", Kind::InvalidInput},
    {"addr_not_available", Kind::AddrNotAvailable},
}};
constexpr std::string_view kOtherKind = "other";

}  // namespace

std::string_view relay_kind_name(Kind kind) {
  for (const auto& [name, k] : kRelayKinds) {
    if (k == kind) return name;
  }
  // A kind without a row loses its identity here: it reads back as Other.
  return kOtherKind;
}

Kind relay_kind_from_name(std::string_view name) {
  for (const auto& [n, k] : kRelayKinds) {
    if (n == name) return k;
  }
  return Kind::Other;
}

base::json::Value read_message(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return {};
  return std::move(*parsed);
}

std::optional<std::string> text_member(const base::json::Value& message, std::string_view name) {
  const auto* v = message.find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

std::optional<std::uint64_t> integer_member(const base::json::Value& message, std::string_view name) {
  const auto* v = message.find(name);
  if (!v || v->kind != base::json::Value::Kind::Number || v->text.empty()) return std::nullopt;
  for (char c : v->text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and gives
  // none.
  if (ec != std::errc() || p != v->text.data() + v->text.size()) return std::nullopt;
  return n;
}

std::string close_payload(std::uint16_t status) {
  // High byte first: 1000 is 0x03E8, sent as 03 E8.
  return std::string{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
}

}  // namespace branch
