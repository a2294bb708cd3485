// A live database file that read back damaged. Once SQLite finds a page of the file (or of its
// write-ahead log) that does not hold what a page must, the program writes nothing more to that
// file: a write on top of a broken page may spread the damage, and the way back is a restore from
// a backup, never a repair. The mark is kept in memory, and in a small file beside the database
// (the damaged file cannot be trusted to hold it), until the file is replaced by a restore whose
// integrity check passes or another file stands at the path; a start that finds the file beside
// it checks the database's integrity first and keeps the mark unless the check passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/file_identity.h"

namespace db {

// What a person reads for as long as the file is marked.
inline constexpr std::string_view kDamagedFileText =
    "資料庫檔案已損壞，系統已停止寫入這個檔案，以免損壞擴大；請系統管理者從備份還原";

// The files this process opens as its own database (by the schema's open): only these are
// marked. A backup, an upload or a snapshot that reads back damaged is refused by its own checks.
void watch_for_damage(const std::string& path);

// SQLite found the watched file at `path` damaged; `found` is its own text.
void note_damaged_file(const std::string& path, std::string_view found);

// The words when the file now at `path` is marked; none otherwise (also once another file
// stands at the path).
std::optional<std::string> damage_of(const std::string& path);

// Whether any file is marked: the one check on the write path while none is.
bool any_damaged_file();

// Whether the file with this identity is marked and writes to it are refused on this thread.
bool writes_refused_to(const FileIdentity& file);

// A restore replacing the whole content of the marked file: its writes go through on this thread
// while the scope lives.
class ReplacingDamagedFile {
 public:
  ReplacingDamagedFile();
  ~ReplacingDamagedFile();
  ReplacingDamagedFile(const ReplacingDamagedFile&) = delete;
  ReplacingDamagedFile& operator=(const ReplacingDamagedFile&) = delete;
};

// The content of the file at `path` was replaced and its integrity check passed.
void clear_damage(const std::string& path);

// Where the mark of the database file `path` lies on the disk.
std::string damage_mark_path(const std::string& path);

// At start, on the database's first connection: when an earlier run found the file damaged, the
// integrity check decides; the mark goes only when it passes.
void check_damage_mark_at_start(Db& db);

}  // namespace db
