// Why a card machine's queue stands elsewhere than the removal journal expects, when nothing was
// sent. Collection holds such a machine so that a person can make sure no other program reads it,
// since another reader's removals are events lost to this system. The machine's own restart (a
// power cut) leaves evidence that no other reader can: on the E series its status counters start
// again (out 0, in equal to the number of events it holds) where the journal expected another
// position, with the oldest event the journal expected still oldest when it expected one; and on
// both series an oldest event equal to the one whose removal the session confirmed last, which only
// the machine itself can have put back. The receipt of such an event is already stored, so reading
// it again stores nothing twice.
#pragma once

#include <cstdint>

#include "db/sqlite.h"
#include "event/queue_advance.h"

namespace event {

enum class QueueChange {
  own_restart,  // the machine restarted by itself: nothing is lost, collection may go on
  elsewhere,    // not the machine's restart: another program may be reading the machine
};

// What `look`, a look at the queue of the session `session_id` taken just now, says. `prepared` is
// the removal journaled for that session that the look contradicts, if any (the journal expected
// its position and its event); without one the journal expected the position after the session's
// last confirmed removal. Reads only.
db::Result<QueueChange> explain_queue_change(db::Db& db, std::int64_t session_id, const QueueObservation& look,
                                             const QueueAdvance* prepared);

}  // namespace event
