// What the site is told of, and to whom: the policy the central cloud service sets (read from
// the cloud state, never written here), the site's own choices in `app_settings`, the recipient
// rules, and the three console operations (view, save, test send).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "cloud/cloud_state.h"
#include "db/sqlite.h"

namespace notify {

// The five kinds, always in this order.
inline constexpr std::array<std::string_view, 5> kNotifyKinds = {"offline", "online", "alarm", "backup",
                                                                 "cloud_backup"};

inline constexpr std::string_view kEnabledKey = "notify_enabled";
inline constexpr std::string_view kOffKey = "notify_off";
inline constexpr std::string_view kAlarmExtraKey = "notify_alarm_extra";
inline constexpr std::string_view kRecipientsKey = "notify_recipients";
inline constexpr std::string_view kAdminsKey = "notify_admins";
inline constexpr std::string_view kEventCursorKey = "notify_event_cursor";

inline constexpr std::string_view kNotifyPath = "/api/v1/notify";
inline constexpr std::string_view kSavedText = "已儲存";
inline constexpr std::string_view kUnknownKindText = "有不認得的通知項目";
inline constexpr std::string_view kBadExtraCodeText = "有不能加選的事件代碼";
inline constexpr auto kTooManyRecipientsText = FMT_STRING("收件人最多 {} 個");
inline constexpr auto kBadAddressText = FMT_STRING("Email 格式不正確：{}");
inline constexpr std::string_view kCloudRefusedNoticeText = "雲端服務拒絕了這則通知";
inline constexpr auto kTestSentText = FMT_STRING("測試通知已寄到 {}");

struct NotifyPolicy {
  std::vector<std::string> events{kNotifyKinds.begin(), kNotifyKinds.end()};
  std::vector<std::string> line_events{"offline", "online", "alarm"};
  std::vector<std::uint64_t> alarm_codes{9, 17, 21};
  std::vector<std::uint64_t> alarm_codes_optional{20, 22, 25, 27};
  std::int64_t alarm_count = 1;
  std::int64_t alarm_window_minutes = 5;
  std::int64_t alarm_max_age_minutes = 10;
  std::int64_t offline_minutes = 10;
  std::int64_t backup_fails = 1;
  std::int64_t cloud_backup_fails = 3;
  std::int64_t expire_minutes = 60;
  std::uint64_t recipient_max = 6;
  bool operator==(const NotifyPolicy&) const = default;
};

NotifyPolicy default_notify_policy();
// The state's `notify` member as an object of the twelve fields, or an array of them in field
// order; anything malformed gives the whole default policy.
NotifyPolicy parse_notify_policy(const cloud::State& state);
// The policy of the site's cloud state, or the default without one.
NotifyPolicy site_notify_policy(const std::string& db_path);

struct NotifySettings {
  bool enabled = false;
  std::vector<std::string> off;
  std::vector<std::uint64_t> alarm_extra;
  std::vector<std::string> recipients;
  bool admins = false;
};

// The stored value, or empty text when there is none or the read fails.
std::string read_setting_or_empty(db::Db& db, std::string_view key);
// Split at ",", each piece trimmed, empty pieces dropped; order and repeats kept.
std::vector<std::string> split_setting_list(std::string_view text);
NotifySettings read_notify_settings(db::Db& db);

bool notify_kind_enabled(const std::vector<std::string>& off, const std::vector<std::string>& events,
                         std::string_view kind);
bool is_valid_recipient(std::string_view address);
// The stored recipients, then the administrators' addresses when chosen, cut to the policy's
// most (0 counts as 1).
std::vector<std::string> effective_recipients(const NotifySettings& settings, db::Db& db,
                                              std::uint64_t recipient_max);
base::Outcome<void> write_notify_setting(db::Db& db, std::string_view key, std::string_view value);

// Checks every choice before writing any; the five keys and the event cursor are written in
// one transaction, so a failing write leaves all of them as they were.
base::Outcome<std::string> save_cloud_notify_choices(db::Db& db, const std::string& db_path,
                                                     bool enabled, std::string_view off,
                                                     std::string_view extra,
                                                     std::string_view recipients, bool admins);
// One test notice, whether or not notifications are on; nothing is stored.
base::Outcome<std::string> send_test_notification(db::Db& db, const std::string& db_path);
// The answer of the settings page.
base::Document load_notify_view(db::Db& db, const std::string& db_path);

}  // namespace notify
