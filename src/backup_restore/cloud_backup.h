// The cloud copy of the daily backup: with the administrator's consent each newest daily backup
// goes to the cloud service as a gzip file with its two SHA-256 values, once per backup date;
// a copy fetched back must match both values before it becomes a restore point. The feature's
// state is the backup fields of the cloud state, changed only under the cloud state lock from
// re-reading to saving (never across the network work).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "db/sqlite.h"

namespace backup_restore {

inline constexpr std::uint64_t kDefaultCloudUploadLimit = 99614720;  // 95 MiB of compressed data
inline constexpr std::size_t kMaxFetchedBytes = 105906176;           // 101 MiB
inline constexpr std::size_t kMaxFetchedPlainBytes = 134217728;      // 128 MiB
inline constexpr std::uint32_t kMaxCloudKeep = 100;

// The cloud copy's fields of the cloud state; false, 0 and empty texts when it cannot be read.
struct CloudBackupSummary {
  bool enabled = false;
  std::uint32_t fails = 0;
  std::string error;
  std::string day;
};
CloudBackupSummary cloud_backup_summary(const std::string& db_path);

// Deletes every backup of the site at the central cloud service; on success it also clears the
// pending deletion in the cloud state.
base::Outcome<void> cloud_backup_purge(const std::string& db_path, const std::string& base_url);

// Compresses, hashes and uploads one daily backup file and records the outcome in the cloud
// state; the gzip file's size in bytes.
base::Outcome<std::uint64_t> cloud_backup_upload(const std::string& db_path, const std::string& base_url,
                                                              const std::string& run_date,
                                                              const std::string& file_path);

// A fresh snapshot uploaded at once (the feature must be on): "已上傳到雲端（…）".
base::Outcome<std::string> upload_cloud_backup_now(const std::string& db_path);

// Switches the feature and stores the keep count (0 to 100); the console's message.
base::Outcome<std::string> cloud_backup_settings(const std::string& db_path, bool on, std::uint32_t keep,
                                                              std::string_view user_name);

// The console card's document: the fields and the service's listing. Never fails.
base::Document cloud_backup_status(const std::string& db_path);

// Downloads, checks and imports one day's copy; the new restore point's id.
base::Outcome<std::int64_t> cloud_backup_fetch(db::Db& db, const std::string& db_path,
                                                            std::string_view day);

// "1 KB" .. "1023 KB" below 1 MiB (a partial KB cut, at least 1), else "1.5 MB".
std::string upload_size_text(std::uint64_t bytes);

}  // namespace backup_restore
