// The cloud copy of the daily backup, as the housekeeping loop times it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace backup_restore {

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
std::expected<void, std::string> cloud_backup_purge(const std::string& db_path, const std::string& base_url);

// Compresses, hashes and uploads one daily backup file and records the outcome in the cloud state.
std::expected<void, std::string> cloud_backup_upload(const std::string& db_path, const std::string& base_url,
                                                     const std::string& run_date, const std::string& file_path);

}  // namespace backup_restore
