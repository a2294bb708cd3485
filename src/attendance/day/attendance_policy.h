// The organisation-wide attendance rules edited on one settings page. Every rule is one
// settings key read afresh by each reader; this module owns the day cutoff, the leave-day
// minutes and the two roster-warning thresholds, and reads the rest through their owners.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kPolicyCutoffText = "換日時間請使用 00:00 至 23:59";
inline constexpr std::string_view kPolicyLeaveDayText = "假別額度換算工時需介於 60 至 1440 分鐘";
inline constexpr std::string_view kPolicyMinRestText = "班表間隔提醒門檻需介於 0 至 1440 分鐘";
inline constexpr std::string_view kPolicyConsecutiveText = "連續排班提醒門檻需介於 0 至 31 天";
inline constexpr std::string_view kRecordMode = "direction_or_first_last";

// The four rules this module owns, as stored or their defaults.
struct DayRules {
  std::string cutoff;
  std::int64_t leave_day_minutes = 0;
  std::int64_t min_rest_minutes = 0;
  std::int64_t max_consecutive_days = 0;
};
base::Outcome<DayRules> read_day_rules(db::Db& db);

// The policy as the console reads it (20 members in byte order, compact), or the first failed
// read. The webhook URL is masked (see masked_webhook_url): it usually carries a secret.
base::Outcome<base::Document> attendance_policy(db::Db& db);

// Scheme, host and port of a stored webhook URL, followed by "/…" when more follows; the text
// unchanged when nothing does. The mask never passes the URL rules, so a save that sends it
// back can be told from a new URL.
std::string masked_webhook_url(std::string_view stored);

// Validates, then stores the cutoff ("HH:MM" written back with two digits each) and the three
// integers, on the caller's connection and transaction.
base::Outcome<void> save_attendance_policy(db::Db& db, std::string_view cutoff,
                                           std::int64_t leave_day_minutes,
                                           std::int64_t min_rest_minutes,
                                           std::int64_t max_consecutive_days);

}  // namespace attendance
