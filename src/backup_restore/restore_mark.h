// A full restore under way, marked in a file beside the database. The restored content carries no
// collection hold until the restore stores it after the copy, so a process that ends in between
// (a power cut) would start on restored data that nobody has confirmed and collect onto it. The
// mark is on the disk before the content is replaced and goes at the restore's closing step, from
// where the stored hold says what follows; a start that finds it stores the hold first.
#pragma once

#include <string>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace backup_restore {

// Where the mark of the database file `db_file` lies.
std::string restore_mark_path(const std::string& db_file);

// Writes the mark and flushes it with its folder; false when it could not.
bool mark_restore_under_way(const std::string& db_file);

// Removes the mark (a removal that a power cut takes back only holds collection once more).
void clear_restore_mark(const std::string& db_file);

// At start, before the stored hold is read: when a restore left its mark, the hold is stored with
// the reason of a restore and the mark goes. The database's error when the hold cannot be stored.
base::Outcome<void> hold_after_unfinished_restore(db::Db& db);

}  // namespace backup_restore
