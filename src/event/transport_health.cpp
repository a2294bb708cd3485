/*
 * Stores the outcome of each exchange with a machine and derives from it the health state, the
 * link log and the bucket counts. All of these writes share one transaction, so the row read back
 * after the upsert is the one this call wrote, and the link decision rests on it. The change
 * sequence moves only once the commit has succeeded. The failing check later reads the state
 * column that the upsert maintains.
 */
#include "event/transport_health.h"

#include <optional>
#include <string>

#include "db/settings.h"
#include "devices/change_seq.h"

namespace event {
namespace {

constexpr int kFailureThreshold = 3;
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kOnline = "online";

// Drops the row count of a write and keeps only its error, for callers that need no count.
db::Status as_status(const db::Result<int>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

db::Status record_transport_outcome(db::Db& db, std::string_view device_key, bool answered, std::string_view detail) {
  const std::string now = db::utc_now_text();
  std::optional<std::string> old_state, new_state;
  {
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(tx.error());
    auto old = db.query_text("SELECT state FROM event_transport_health WHERE source_device=?1", device_key);
    if (!old) return std::unexpected(old.error());
    old_state = *old;

    // The right-hand sides see the row as it was before the update, hence failures+1. After an
    // answer, failures one and two keep 'response' and the third (2+1>=3) stores
    // 'transport_error'. A machine that has never answered gets 'transport_error' from its first
    // failure, by the insert or by the NULL last_response_at.
    if (auto s = as_status(db.run_cached(
            "INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) "
            "VALUES(?1,?2,?3,?4,CASE WHEN ?5 THEN ?4 END) ON CONFLICT(source_device) DO UPDATE SET "
            "state=CASE WHEN ?5 THEN 'response' WHEN failures+1>=?6 OR last_response_at IS NULL "
            "THEN 'transport_error' ELSE state END,"
            "failures=CASE WHEN ?5 THEN 0 ELSE failures+1 END,checked_at=?4,"
            "last_response_at=CASE WHEN ?5 THEN ?4 ELSE last_response_at END",
            device_key, answered ? kStateResponse : kStateTransportError, answered ? 0 : 1, now, answered,
            kFailureThreshold));
        !s)
      return s;
    // An answer overwrites the detail with empty text, so an old failure's text does not outlast
    // recovery.
    if (auto s = as_status(db.run_cached(
            "INSERT INTO event_transport_detail(source_device,detail,checked_at) VALUES(?1,?2,?3) "
            "ON CONFLICT(source_device) DO UPDATE SET detail=excluded.detail,checked_at=excluded.checked_at",
            device_key, answered ? std::string_view{} : detail, now));
        !s)
      return s;

    auto health = db.query_rows("SELECT state,failures FROM event_transport_health WHERE source_device=?1", device_key);
    if (!health) return std::unexpected(health.error());
    if (health->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
    new_state = (*health)[0][0].s;
    const std::int64_t failures = (*health)[0][1].i;
    auto last_link = db.query_text("SELECT state FROM device_link_log WHERE source_device=?1 ORDER BY id DESC LIMIT 1",
                                   device_key);
    if (!last_link) return std::unexpected(last_link.error());

    const bool last_offline = *last_link && **last_link == kOffline;
    std::optional<std::string_view> transition;
    // Equality, not >=, logs the drop on the third failure only; a fourth adds no row. A machine
    // that never answered is also logged here at its third failure, though its state was already
    // 'transport_error'.
    if (!answered && failures == kFailureThreshold && !last_offline) transition = kOffline;
    // Needs a logged offline first, so a first answer with an empty log writes no row.
    if (answered && last_offline) transition = kOnline;
    if (transition) {
      if (auto s = as_status(db.run_cached("INSERT INTO device_link_log(source_device,state,at) VALUES(?1,?2,?3)",
                                           device_key, *transition, db::local_now_text()));
          !s)
        return s;
    }
    const bool drop = transition == std::optional<std::string_view>(kOffline);

    // Cuts the last minute digit and puts 0 in its place: 12:34:56 falls in bucket 12:30.
    const std::string bucket = now.substr(0, 15) + "0";
    auto bumped = db.run_cached(
        "UPDATE device_poll_stats SET ok=ok+?3,fail=fail+?4,drops=drops+?5 WHERE source_device=?1 AND bucket=?2",
        device_key, bucket, answered ? 1 : 0, answered ? 0 : 1, drop ? 1 : 0);
    if (!bumped) return std::unexpected(bumped.error());
    // No row updated means this is the machine's first outcome in the bucket. Old buckets are
    // pruned only on this path, not on every exchange.
    if (*bumped == 0) {
      if (auto s = as_status(db.run_cached(
              "INSERT INTO device_poll_stats(source_device,bucket,ok,fail,drops) VALUES(?1,?2,?3,?4,?5)", device_key,
              bucket, answered ? 1 : 0, answered ? 0 : 1, drop ? 1 : 0));
          !s)
        return s;
      if (auto s = as_status(db.run_cached(
              "DELETE FROM device_poll_stats WHERE source_device=?1 AND bucket<datetime(?2,'-30 days')", device_key,
              now));
          !s)
        return s;
    }
    if (auto c = tx->commit(); !c) return c;
  }
  // A first record counts as a change too, because old_state is then empty.
  if (old_state != new_state) devices::bump_change_seq();
  return {};
}

db::Status record_transport_response(db::Db& db, std::string_view device_key, bool answered) {
  return record_transport_outcome(db, device_key, answered, kNoUsableReplyText);
}

db::Result<bool> transport_failing(db::Db& db, std::string_view device_key) {
  auto state = db.query_text("SELECT state FROM event_transport_health WHERE source_device=?1", device_key);
  if (!state) return std::unexpected(state.error());
  // A machine with no health row compares unequal and gives false.
  return *state == std::optional<std::string>(std::string(kStateTransportError));
}

db::Status clear_poll_stats(db::Db& db, std::string_view device_key) {
  auto r = device_key.empty() ? db.run("DELETE FROM device_poll_stats")
                              : db.run("DELETE FROM device_poll_stats WHERE source_device=?1", device_key);
  return as_status(r);
}

}  // namespace event
