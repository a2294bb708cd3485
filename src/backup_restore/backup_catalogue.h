// What the console's backup page does with the catalogue: the list, the upload of an outside
// backup, the download names, and the test of a folder that is to hold backups.
#pragma once

#include <expected>
#include <string>

namespace backup_restore {

// Whether `path` (an absolute folder, created with its parents) takes a new file: one is written,
// flushed and removed again.
std::expected<void, std::string> test_backup_folder(const std::string& path);

}  // namespace backup_restore
