// Access-event storage and the console's plain event list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "protocol/events.h"

namespace event {

// Stores one card-machine event in `access_events`, with what was known of the person and the
// card machine at that moment. A granted card swipe (code 11) also stores its punch (with
// `source`) and the event-punch link. Returns false, and writes nothing, when the same event from
// the same source is already stored.
//
// The event row, its punch, the link and any closed-month change entry are written together or
// not at all: in a transaction of its own when the connection has none, otherwise in a savepoint
// inside the caller's transaction (see AtomicWrite), so a failure never leaves an event row whose
// punch a retry would skip as a duplicate. A new power-saver event (code 49) advances the
// live-change sequence after the writes; a caller that holds its own transaction advances it
// again after its commit if waiters must see the row.
db::Result<bool> store_access_event(db::Db& db, const protocol::EventRecord& e, std::optional<std::string_view> device_key,
                                std::string_view source);

// The newest 100 lines of access events and remote door commands, newest first, as a JSON array.
db::Result<std::string> list_access_events(db::Db& db);

// SQL expression for the person of an event row under `alias`: the snapshot when one was taken,
// else 0 for refusals of codes 0 and 3 (the reported position means nothing there), else the
// reported position.
std::string person_no_expr(std::string_view alias);

}  // namespace event
