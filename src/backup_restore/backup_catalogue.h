// What the console's backup page does with the catalogue: the list, the upload of an outside
// backup, the download names, and the test of a folder that is to hold backups.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "db/sqlite.h"

namespace backup_restore {

// The backup page's list answer: the collection hold, the site, the numbers of people and active
// card machines, and the 80 newest catalogue rows, each with whether its file is still there
// with its catalogued size (no file is read or hashed). The text, or the message of a failed read.
std::expected<std::string, std::string> list_backups(db::Db& db);

// The trimmed `company_name` setting; empty when missing or unreadable.
std::string site_name(db::Db& db);

// The download's ASCII name and display name for catalogue row `id`, stamped with its time.
std::pair<std::string, std::string> backup_download_names(db::Db& db, std::int64_t id);

// Whether `path` (an absolute folder, created with its parents) takes a new file: one is written,
// flushed and removed again.
std::expected<void, std::string> test_backup_folder(const std::string& path);

}  // namespace backup_restore
