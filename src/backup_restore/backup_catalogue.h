// What the console's backup page does with the catalogue: the list, the upload of an outside
// backup, the download names, and the test of a folder that is to hold backups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/answer.h"
#include "db/sqlite.h"

namespace backup_restore {

// The backup page's list answer: the collection hold, the site, the numbers of people and active
// card machines, and the 80 newest catalogue rows, each with whether its file is still there
// with its catalogued size (no file is read or hashed). The answer, or the message of a failed read.
base::Outcome<base::Document> list_backups(db::Db& db);

// The trimmed `company_name` setting; empty when missing or unreadable.
std::string site_name(db::Db& db);

// Loads an outside backup file (the upload's bytes) as a new verified `restored_point` under a
// label made from `file_name`; the live database gains only the catalogue row. Its id, or the
// message; a failure leaves no file in the backup folder.
base::Outcome<std::int64_t> import_backup_file(db::Db& db, std::string_view body,
                                                            std::string_view file_name);
// The same for an upload the server kept in a file of `size` bytes while it arrived: copied a
// piece at a time, never held in memory.
struct UploadedFile {
  std::string path;
  std::uint64_t size = 0;
};
base::Outcome<std::int64_t> import_backup_file(db::Db& db, const UploadedFile& upload,
                                                            std::string_view file_name);

// "外部備份 · " and what is safe to show of the file name's last component.
std::string upload_label(std::string_view file_name);

// The download's ASCII name and display name for catalogue row `id`, stamped with its time.
std::pair<std::string, std::string> backup_download_names(db::Db& db, std::int64_t id);

// A backup folder with a control character is refused before anything is made: a NUL would cut
// the path short and the folder made would not be the one named.
inline constexpr std::string_view kFolderControlCharText = "備份路徑不可包含控制字元";

// Whether `path` (an absolute folder, created with its parents) takes a new file: one is written,
// flushed and removed again.
base::Outcome<void> test_backup_folder(const std::string& path);

}  // namespace backup_restore
