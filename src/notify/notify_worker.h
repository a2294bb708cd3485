// The notification outbox: each cause seen in the link log, the access events and the backups
// becomes one keyed row, which the round sends through the central cloud service until it is
// accepted, refused or expired.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "db/connect.h"
#include "db/sqlite.h"
#include "platform/clock.h"

namespace notify {

inline constexpr std::string_view kRetryLaterText = "雲端服務暫時無法發送";
inline constexpr std::string_view kExpiredText = "超過保留時間，沒有送出";
inline constexpr std::size_t kErrorChars = 200;
inline constexpr std::int64_t kPurgeAfterSeconds = 2592000;
inline constexpr int kSendsPerRound = 20;

// One round: build, expire, purge, send. Reports nothing; every outcome is in the outbox.
void notify_worker_round(const std::string& db_path, const db::Connect& connect, const std::string& base_url,
                         std::uint64_t now);

// INSERT OR IGNORE: true when the row is new; an existing key of any status is left alone.
db::Result<bool> enqueue_notification(db::Db& db, std::string_view key, std::string_view kind,
                                      const base::json::Value& body, std::int64_t created_at);
// Raises `tries`; `done_at` is 0 while pending, else `at`; the error is cut to 200 characters.
db::Status set_outbox_status(db::Db& db, std::string_view key, std::string_view status, std::string_view error,
                             std::int64_t at);

// The first 19 bytes "YYYY-MM-DD HH:MM:SS" as a local time in Unix seconds; none when they do
// not read or name a local time that does not exist.
std::optional<std::int64_t> parse_local_datetime(std::string_view text);
std::string format_local_datetime(const platform::LocalTime& local);

}  // namespace notify
