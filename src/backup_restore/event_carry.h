// The events collection took off the card machines that a restored database lacks, carried into it
// from the file it replaced. Once collection has removed an event from a card machine, the only
// copy is in the database; a restore of an older point would drop every event collected after it.
// A restore (the console's, the switch to an uploaded file, the command line's copy) carries them
// from the file it replaced (its guard copy, or the damaged file kept aside): each access event of
// a card machine (one with a device key; an import's events have none) that the restored content
// does not hold by the card machine's own key, with its punch. A damaged file gives what can be
// read of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace backup_restore {

// The replaced file does not read as a database of this system at all (not a database, its schema
// broken): nothing was carried. A file that could not be opened or read now fails as storage.
inline constexpr base::OwnKind kReplacedFileUnreadable{base::RefusalKind::unavailable, 1};

struct CarriedEvents {
  std::int64_t carried = 0;     // stored anew in the restored content
  std::int64_t unreadable = 0;  // events of the replaced file that could not be read
};

// Carries into the connection's database, in one transaction, the collected events of the file
// `from` (opened read-only) that it lacks; a failure writes nothing. Stretches of `from` that do
// not read are stepped over and counted; a file that cannot be read at all is refused with
// kReplacedFileUnreadable, a failed write with the database's refusal.
base::Outcome<CarriedEvents> carry_collected_events(db::Db& db, const std::string& from);

// What a person reads of a carry: "已補回還原點之後從卡機收取的事件 N 筆。", with the count that
// could not be read when there is one.
std::string carried_events_text(const CarriedEvents& carried);

// The carry of the last restore, kept in the restored database for the backup page until the next
// restore: "N,M" in this setting.
inline constexpr std::string_view kCarriedEventsKey = "restore_carried_events";
base::Outcome<void> store_carried_events(db::Db& db, const CarriedEvents& carried);
// The stored carry; none when no restore stored one (or it does not read).
std::optional<CarriedEvents> stored_carried_events(db::Db& db);

// The audit row of a carry: its action, and the target "{label}：補回 N 筆" (and the count that
// could not be read, when there is one).
inline constexpr std::string_view kAuditCarried = "database_restore_events_carried";
db::Status audit_carried_events(db::Db& db, std::optional<std::int64_t> actor, std::string_view label,
                                const CarriedEvents& carried);

}  // namespace backup_restore
