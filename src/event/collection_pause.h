// Collection paused for the database. While a collection worker (or the start-up repair) cannot
// write the database (read-only, full, past a file-size limit, failing), it removes nothing from
// the card machines and waits; the events stay on the machines. The pause is held here, in
// memory, as the database cannot record it, for the health probe, the collection status and the
// card-machine page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/damaged_file.h"
#include "db/sqlite.h"

namespace event {

// The database failures that pause collection, each a storage refusal of its own kind, set where
// the database's error is met; any other storage refusal is a database that cannot be used.
inline constexpr base::OwnKind kDatabaseFull{base::RefusalKind::storage, 1};
inline constexpr base::OwnKind kDatabaseWriteFailed{base::RefusalKind::storage, 2};
inline constexpr base::OwnKind kDatabaseReadOnly{base::RefusalKind::storage, 3};
// Another writer holds the database's lock (SQLite's busy result, whose text is "database is
// locked" in all its forms): waited out, or held as such, but no pause.
inline constexpr base::OwnKind kDatabaseBusy{base::RefusalKind::storage, 4};
// The file read back damaged: nothing more is written to it until a restore replaces it.
inline constexpr base::OwnKind kDatabaseDamaged{base::RefusalKind::storage, 5};
// Another file stands at the path of the file the program opened: nothing more is written to
// either until the program starts again or a restore puts a file in place.
inline constexpr base::OwnKind kDatabaseMoved{base::RefusalKind::storage, 6};

// The database's own texts of a write it could not take (SQLite's, and ours for a file that may
// not be written or that is damaged or moved), as they stand where such a failure is stored as
// text (a hold reason): the text alone, or, where `detail_follows`, followed by "：" and a detail
// (the file's path, SQLite's own text).
struct WriteFailureText {
  std::string_view text;
  base::OwnKind kind;
  bool detail_follows = false;
};
inline constexpr WriteFailureText kWriteFailureTexts[] = {
    {"database or disk is full", kDatabaseFull},
    {"disk I/O error", kDatabaseWriteFailed},
    {"attempt to write a readonly database", kDatabaseReadOnly},
    {"資料庫檔案無法寫入", kDatabaseReadOnly, true},
    {db::kDamagedFileText, kDatabaseDamaged, true},
    {db::kMovedFileText, kDatabaseMoved, true},
    {"database disk image is malformed", kDatabaseDamaged},
    {"file is not a database", kDatabaseDamaged},
};

// Who pauses for the start-up repair, which holds back every card machine.
inline constexpr std::string_view kStartRepairPauser = "";
// Who pauses for the re-parse of waiting receipts (no endpoint text holds a line feed).
inline constexpr std::string_view kReparsePauser = "\n";

struct DatabasePause {
  std::string since;   // UTC text: when the oldest present pause began
  std::string text;    // in words, for a person
  std::string detail;  // the database's own text of the oldest pause
};

// The database's error as a storage refusal whose kind says, from the error's code, whether the
// database could not be written (full, a failed write to disk, read-only, damaged), was locked by
// another writer, or could not be used at all.
base::Refusal database_fault(const db::Error& error);

// Starts the pause of `who` (an endpoint, kStartRepairPauser or kReparsePauser) for the failure `why`: true when
// `who` was not paused before (its one start line is due), false when it only keeps its pause.
bool pause_for_database(std::string_view who, const base::Refusal& why);
// Ends the pause of `who`: true when it was paused (its one end line is due).
bool resume_after_database(std::string_view who);

// The pause now: none while nothing is paused.
std::optional<DatabasePause> database_pause();

// "事件收取暫停：{cause}…" for the failure `why`, the cause in words from its kind.
std::string database_pause_text(const base::Refusal& why);

// True for a failure that says the database could not be written (read-only, full, a failed
// write to disk, a file the program may not write, or one found damaged), which pauses collection rather than
// failing a step.
bool is_database_write_failure(const base::Refusal& why);

// The same for a failure known only as its text: the kind follows from the database's own words
// anywhere in it. A stored hold reason is read back whole instead (`stored_refusal`, reasons.h).
base::Refusal database_fault_in_text(std::string_view text);

}  // namespace event
