// A live database file the program stops writing. Once SQLite finds a page of the file (or of its
// write-ahead log) that does not hold what a page must, the program writes nothing more to that
// file: a write on top of a broken page may spread the damage, and the way back is a restore from
// a backup, never a repair. The same holds for the file a running program serves once another
// file stands at its path (moved away and replaced, say): its connections would write to both.
// The mark is kept in memory (and, for a damaged file, in a small file beside the database, which
// the damaged file cannot be trusted to hold) until the file is replaced by a restore whose
// integrity check passes; a start that finds the file beside it checks the database's integrity
// first and keeps the mark unless the check passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/file_identity.h"

namespace db {

// What a person reads for as long as the file is marked: what happened, and the way back.
inline constexpr std::string_view kDamagedFileText =
    "資料庫檔案已損壞，系統已停止寫入這個檔案，以免損壞擴大；請系統管理者登入管理頁，到「系統 → 備份與還原」"
    "完整還原一個還原點、切換到外部備份或清空資料庫";
inline constexpr std::string_view kMovedFileText =
    "資料庫檔案在系統執行中被移走或換成另一個檔案，系統已停止寫入，以免資料分別寫進兩個檔案；請重新啟動服務，"
    "或登入管理頁，到「系統 → 備份與還原」還原一個還原點";

// SQLite's own code for a write to a database file that was moved after it was opened: how a
// failure on a moved file is told from one on a damaged file.
inline constexpr int kMovedFileCode = 1032;  // SQLITE_READONLY_DBMOVED

enum class FileStop { damaged, moved };

// The files this process opens as its own database (by the schema's open): only these are
// marked. A backup, an upload or a snapshot that reads back damaged is refused by its own checks.
void watch_for_damage(const std::string& path);

// The program serves the database at `path` (the service, the console mode): the file standing
// there now is the one it opened, and another file found at the path later stops its writes.
void serve_database_file(const std::string& path);

// SQLite found the watched file at `path` damaged; `found` is its own text.
void note_damaged_file(const std::string& path, std::string_view found);

// Why the file now at `path` is written no more; none while it may be written. For a served
// path, finding another file there (or none) stops it first.
std::optional<FileStop> stop_of(const std::string& path);

// The words when the file now at `path` is marked; none otherwise (also, for a path that is not
// served, once another file stands at the path).
std::optional<std::string> damage_of(const std::string& path);

// Whether the file now at `path` is marked as damaged (not moved).
bool found_damaged(const std::string& path);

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

// The content of the file at `path` was replaced and its integrity check passed: the mark goes,
// and a served path is served from the file now standing there.
void clear_damage(const std::string& path);

// The same in memory only, for a replacement still under way: the mark beside the file stays until
// `clear_damage`, so that a start after the process ended in between checks the file's integrity.
void lift_damage(const std::string& path);

// Where the mark of the database file `path` lies on the disk.
std::string damage_mark_path(const std::string& path);

// At start, on the database's first connection: when an earlier run found the file damaged, the
// integrity check decides; the mark goes only when it passes.
void check_damage_mark_at_start(Db& db);

// Tests: what a process that ended kept in memory of the file at `path` goes with it (the mark
// beside the file stays).
void forget_stops_for_tests(const std::string& path);

}  // namespace db
