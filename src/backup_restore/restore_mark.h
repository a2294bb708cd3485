// A full restore under way, marked in a file beside the database. The restored content carries no
// collection hold until the restore stores it after the copy, so a process that ends in between
// (a power cut) would start on restored data that nobody has confirmed and collect onto it, and
// without the events collected after the point, which the restore carries over after the copy.
// The mark is on the disk before the content is replaced and names the file the events come from
// (the guard, or the damaged file kept aside) and the point; it goes at the restore's closing step,
// from where the stored hold says what follows. A start that finds it carries the events (each
// once, so a restore that had carried them already carries nothing) and stores the hold first.
#pragma once

#include <optional>
#include <string>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace backup_restore {

// Where the mark of the database file `db_file` lies.
std::string restore_mark_path(const std::string& db_file);

// Writes the mark, naming the file the restore's events are carried from (empty: none) and the
// point's label, and flushes it with its folder; false when it could not.
bool mark_restore_under_way(const std::string& db_file, const std::string& carry_from = {},
                            const std::string& point_label = {});

// Removes the mark (a removal that a power cut takes back only holds collection once more).
void clear_restore_mark(const std::string& db_file);

// At start, before the stored hold is read: when a restore left its mark, the events are carried
// from the file it names (when it is there), the hold is stored with the reason of a restore and
// the mark goes. The database's error when the events or the hold cannot be stored; the mark then
// stays for the next start.
base::Outcome<void> hold_after_unfinished_restore(db::Db& db);

}  // namespace backup_restore
