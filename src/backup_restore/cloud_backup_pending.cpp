#include "backup_restore/cloud_backup.h"

namespace backup_restore {

// Filled by the cloud copy: until then the summary is that of an unreadable cloud state.
CloudBackupSummary cloud_backup_summary(const std::string&) { return {}; }

// Filled by backup and restore: until then nothing is deleted at the cloud service.
std::expected<void, std::string> cloud_backup_purge(const std::string&, const std::string&) { return {}; }

// Filled by backup and restore: until then nothing is uploaded.
std::expected<void, std::string> cloud_backup_upload(const std::string&, const std::string&, const std::string&,
                                                     const std::string&) {
  return {};
}

}  // namespace backup_restore
