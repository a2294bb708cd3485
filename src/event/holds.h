// Queue holds: a hold pauses event collection for one card machine and says why. The worker
// removes nothing from a held machine; its held-queue handling lifts some holds after read-only
// checks, and a person lifts the others with `resolve_queue_hold` after making sure that no
// other program reads the same machine.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace event {

inline constexpr std::string_view kNotHeldText = "此設備目前沒有暫停";
inline constexpr std::string_view kSetAsideFirstText =
    "這台卡機最舊的一筆事件須先在卡機頁面查看並擱置，才能繼續收取；恢復收取不會略過這筆事件";

// Inserts the hold, or gives a held machine the new reason and a new `held_at`; the number of
// changed rows, or the database's error.
db::Result<int> hold_queue(db::Db& db, std::string_view device_key, std::string_view reason);

// The machine's hold reason, none when it is not held.
db::Result<std::optional<std::string>> hold_reason(db::Db& db, std::string_view device_key);

// In one immediate transaction: abandons the machine's unresolved advances (nothing is sent or
// re-sent), closes its open sessions and deletes its hold; "此設備目前沒有暫停" when there was
// no hold (not found), or the database's refusal. A machine waiting behind a record kept for a
// person that it still reports as its oldest event (or that cannot be looked at) is refused
// (conflict, nothing changed): lifted, it would stop at the same record again; only setting the
// record aside lets collection go past it.
base::Outcome<void> resolve_queue_hold(db::Db& db, std::string_view device_key);

// The fixed explanation of a reason word; other words are shown as they are.
std::string_view hold_reason_text(std::string_view reason);

}  // namespace event
