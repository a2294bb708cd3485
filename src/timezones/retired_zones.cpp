/*
 * Decides when a retired time-zone number may be given out again. Proof that a card machine holds
 * a person's current zones removes the older references of that person on that machine; the
 * release then checks the live machines against the current zone table and marks unreferenced
 * numbers reusable.
 */
#include "timezones/retired_zones.h"

#include <optional>

#include "timezones/content_fingerprints.h"
#include "timezones/zones.h"

namespace timezones {
namespace {

// Runs `work` inside the caller's transaction, or in an immediate one of its own.
template <class Work>
db::Status in_transaction(db::Db& db, Work&& work) {
  // A transaction already open belongs to the caller, who also commits it; an error of the work is
  // handed back for the caller to act on.
  if (db.in_transaction()) return work();
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = work(); !done) return done;
  return tx->commit();
}

db::Status release_in_place(db::Db& db) {
  auto zones = load_time_zones(db);
  if (!zones) return std::unexpected(zones.error());
  auto behind = db.query_int(
      "SELECT COUNT(*) FROM configured_devices d WHERE d.retired_at IS NULL AND NOT EXISTS(SELECT 1 FROM "
      "device_config_applied a WHERE a.device_key=d.device_key AND a.kind='timezones' AND a.fingerprint=?1)",
      time_zone_fingerprint(*zones));
  if (!behind) return std::unexpected(behind.error());
  // One live machine without the current fingerprint on record is enough to hold back the whole
  // release. Waiting is a normal outcome, so it returns success.
  if (behind->value_or(0) > 0) return {};
  // References to a card machine that is itself retired do not hold a number, since the join keeps
  // live machines only.
  auto released = db.run(
      "UPDATE timezone_retired SET reusable=1 WHERE NOT EXISTS(SELECT 1 FROM timezone_retired_refs r JOIN "
      "configured_devices d ON d.device_key=r.device_key AND d.retired_at IS NULL WHERE r.idx=timezone_retired.idx)");
  if (!released) return std::unexpected(released.error());
  return {};
}

}  // namespace

db::Status clear_stale_zone_refs(db::Db& db, std::uint32_t user_no, std::string_view device_key, std::uint8_t zone,
                                 std::uint8_t zone2) {
  // When the database lacks this table there is nothing to forget and the delete below would fail,
  // so the call ends in success without a release.
  auto present = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='timezone_retired_refs')");
  if (!present) return std::unexpected(present.error());
  if (present->value_or(0) == 0) return {};
  return in_transaction(db, [&]() -> db::Status {
    auto removed = db.run(
        "DELETE FROM timezone_retired_refs WHERE user_no=?1 AND device_key=?2 AND idx!=?3 AND idx!=?4", user_no,
        device_key, zone, zone2);
    if (!removed) return std::unexpected(removed.error());
    return release_in_place(db);
  });
}

db::Status release_retired_time_zones(db::Db& db) {
  return in_transaction(db, [&] { return release_in_place(db); });
}

}  // namespace timezones
