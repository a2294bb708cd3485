#include "protocol/poll_settings.h"

#include <limits>
#include <optional>

#include "db/settings.h"

namespace protocol {
namespace {

constexpr const char* kPollRangeText = "輪詢間隔須介於 500 至 30000 毫秒";

// An optional "+", then only ASCII digits, fitting 64 bits.
std::optional<std::int64_t> parse_stored_number(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

db::Result<std::int64_t> read_poll_setting(db::Db& db, std::string_view key, std::int64_t fallback) {
  auto stored = db::read_app_setting(db, key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return fallback;
  auto value = parse_stored_number(**stored);
  if (!value || *value < kPollMinMs || *value > kPollMaxMs) return fallback;
  return *value;
}

db::Result<std::int64_t> read_event_idle_poll_ms(db::Db& db) {
  return read_poll_setting(db, kEventIdlePollKey, kEventIdlePollDefault);
}

db::Result<std::int64_t> read_branch_event_idle_poll_ms(db::Db& db) {
  return read_poll_setting(db, kBranchEventIdlePollKey, kBranchEventIdlePollDefault);
}

std::expected<void, std::string> write_poll_setting(db::Db& db, std::string_view key, std::int64_t value) {
  if (value < kPollMinMs || value > kPollMaxMs) return std::unexpected(std::string(kPollRangeText));
  return db::upsert_app_setting(db, key, std::to_string(value));
}

std::expected<void, std::string> write_event_idle_poll_ms(db::Db& db, std::int64_t value) {
  return write_poll_setting(db, kEventIdlePollKey, value);
}

std::expected<void, std::string> write_branch_event_idle_poll_ms(db::Db& db, std::int64_t value) {
  return write_poll_setting(db, kBranchEventIdlePollKey, value);
}

}  // namespace protocol

