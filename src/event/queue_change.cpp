#include "event/queue_change.h"

#include <optional>

#include "event/receipts.h"

namespace event {
namespace {

struct LastRemoval {
  std::int64_t receipt_id = 0;
  Bytes raw_frame;
  std::int64_t position = 0;
};

// The session's last confirmed removal. Newest first by id: past a wrap of the E counter the
// highest position is not the last.
db::Result<std::optional<LastRemoval>> last_removal(db::Db& db, std::int64_t session_id, const QueueObservation& look) {
  auto rows = db.query_rows(
      "SELECT receipt_id,raw_frame,position FROM queue_advances WHERE device=?1 AND epoch=?2 AND session_id=?3 "
      "AND state='confirmed' ORDER BY id DESC LIMIT 1",
      look.device, look.epoch, static_cast<long long>(session_id));
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<LastRemoval>{};
  const db::Row& r = rows->front();
  return std::optional<LastRemoval>{LastRemoval{r[0].i, bytes_of(r[1].s), r[2].i}};
}

}  // namespace

db::Result<QueueChange> explain_queue_change(db::Db& db, std::int64_t session_id, const QueueObservation& look,
                                             const QueueAdvance* prepared) {
  auto last = last_removal(db, session_id, look);
  if (!last) return std::unexpected(last.error());

  // The event taken off last is the oldest again: the machine undid its removal. (A receipt purged
  // after its removal has an emptied frame here, which no head equals.)
  if (*last && look.head && *look.head == (*last)->raw_frame) {
    auto stored = db.query_int("SELECT EXISTS(SELECT 1 FROM event_receipts WHERE id=?1 AND source_device=?2 AND raw_frame=?3)",
                               static_cast<long long>((*last)->receipt_id), look.device, blob_of(*look.head));
    if (!stored) return std::unexpected(stored.error());
    if (stored->value_or(0) != 0) return QueueChange::own_restart;
  }

  // The E counters started again. Another reader's removals only move the out counter on, so out
  // is 0 where the journal expected another position only after a restart (or some 16 million
  // removals, which no session sees between two looks).
  std::optional<std::int64_t> expected;
  if (prepared) {
    expected = prepared->position;
  } else if (*last) {
    expected = next_position(look.epoch, (*last)->position);
  }
  const bool counters_restarted = !is_h_epoch(look.epoch) && look.counters && look.counters->position == 0 &&
                                  look.counters->count == look.counters->in && expected && *expected != 0;
  // The event the journal was about to remove must still be the oldest: another reader may have
  // taken it before the machine restarted.
  if (counters_restarted && (!prepared || (look.head && *look.head == prepared->raw_frame))) {
    return QueueChange::own_restart;
  }
  return QueueChange::elsewhere;
}

}  // namespace event
