// The update module's settings: every `update_` key of `app_settings`, the two settings a user
// chooses (mode and daily window) and the module's own read and write of a setting.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace update {

inline constexpr std::string_view kModeKey = "update_mode";
inline constexpr std::string_view kWindowKey = "update_window";
inline constexpr std::string_view kManifestKey = "update_manifest";
inline constexpr std::string_view kSignatureKey = "update_signature";
inline constexpr std::string_view kLastCheckKey = "update_last_check";
inline constexpr std::string_view kLastErrorKey = "update_last_error";
inline constexpr std::string_view kInstallIdKey = "update_install_id";
inline constexpr std::string_view kBlockedVersionKey = "update_blocked_version";
inline constexpr std::string_view kRetryAtKey = "update_retry_at";
inline constexpr std::string_view kRetryVersionKey = "update_retry_version";
inline constexpr std::string_view kRetryCountKey = "update_retry_count";
inline constexpr std::string_view kProbationUntilKey = "update_probation_until";
inline constexpr std::string_view kLastAttemptKey = "update_last_attempt";
inline constexpr std::string_view kPendingSinceKey = "update_pending_since";
inline constexpr std::string_view kReportedThroughKey = "update_reported_through";
inline constexpr std::string_view kReportRetryAtKey = "update_report_retry_at";

inline constexpr std::string_view kModeAuto = "auto";
inline constexpr std::string_view kModeManual = "manual";
inline constexpr std::string_view kModeOff = "off";
inline constexpr std::string_view kDefaultMode = kModeAuto;
inline constexpr std::string_view kDefaultWindow = "03:00";

inline constexpr std::string_view kBadModeText = "更新方式不正確";
inline constexpr std::string_view kBadWindowText = "更新時段格式須為 HH:MM";
inline constexpr std::string_view kSettingsSavedText = "更新設定已儲存";

// What is stored, unchecked; the defaults for missing keys.
struct UpdateSettings {
  std::string mode;
  std::string window;
};

// The settings, or the database's failure.
db::Result<UpdateSettings> read_update_settings(db::Db& db);

// Refuses a mode other than "auto", "manual" or "off" and a window that is not "HH:MM" before
// anything is written; then writes the mode, then the window (a failed second write keeps the
// first).
base::Outcome<void> save_update_settings(db::Db& db, std::string_view mode, std::string_view window);

// The one write of every update setting (insert or replace); a storage refusal with the database
// error text on failure.
base::Outcome<void> write_update_setting(db::Db& db, std::string_view key, std::string_view value);

// The value as an unsigned decimal number; 0 when missing, unreadable or not such a number.
std::uint64_t read_setting_u64(db::Db& db, std::string_view key);

}  // namespace update
