// How long an event-collection worker pauses when a card machine's queue is empty: one setting
// for endpoints reached directly, one for endpoints behind a branch link. Read anew every round.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace protocol {

inline constexpr std::string_view kEventIdlePollKey = "event_idle_poll_ms";
inline constexpr std::string_view kBranchEventIdlePollKey = "branch_event_idle_poll_ms";
inline constexpr std::int64_t kEventIdlePollDefault = 1500;
inline constexpr std::int64_t kBranchEventIdlePollDefault = 3000;
inline constexpr std::int64_t kPollMinMs = 500;
inline constexpr std::int64_t kPollMaxMs = 30000;

// The stored value when it is a valid number within 500-30000, else the default; an error only
// when the query fails.
db::Result<std::int64_t> read_poll_setting(db::Db& db, std::string_view key, std::int64_t fallback);
db::Result<std::int64_t> read_event_idle_poll_ms(db::Db& db);
db::Result<std::int64_t> read_branch_event_idle_poll_ms(db::Db& db);

// Refuses a value outside 500-30000 with "輪詢間隔須介於 500 至 30000 毫秒" and writes nothing;
// otherwise stores it as decimal text. A database failure comes back as its display text.
std::expected<void, std::string> write_poll_setting(db::Db& db, std::string_view key, std::int64_t value);
std::expected<void, std::string> write_event_idle_poll_ms(db::Db& db, std::int64_t value);
std::expected<void, std::string> write_branch_event_idle_poll_ms(db::Db& db, std::int64_t value);

}  // namespace protocol
