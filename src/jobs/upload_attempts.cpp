/*
 * Keeps the life of a write attempt in device_upload_attempts: one call opens a row and returns
 * its id, a second closes it by that id. A cleared position skips the open stage and is stored
 * already verified.
 */
#include "jobs/upload_attempts.h"

#include "db/settings.h"
#include "devices/endpoints.h"
#include "jobs/item_fingerprint.h"
#include "timezones/retired_zones.h"
#include "people/identity.h"

namespace jobs {

db::Result<std::int64_t> insert_upload_attempt(db::Db& db, const people::DeviceUserPlan& plan, const people::DeviceUserEntry& entry) {
  const std::string key = devices::format_device_key(entry.address, entry.node);
  auto person = people::require_current_person_id(db, plan.user_no);
  if (!person) return std::unexpected(person.error());
  // preview_token takes the whole plan's fingerprint, fingerprint that of this one entry. No state
  // is given, so the column's default applies.
  auto inserted = db.run(
      "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,person_id,fingerprint,"
      "started_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
      key, plan.user_no, plan.fingerprint, entry.allowed ? 1 : 0, entry.record.doors, *person,
      jobs::apply_item_fingerprint(plan, entry), db::utc_now_text());
  if (!inserted) return std::unexpected(inserted.error());
  return db.last_insert_rowid();
}

db::Status finish_upload_attempt(db::Db& db, std::int64_t attempt_id, bool verified) {
  auto changed = db.run("UPDATE device_upload_attempts SET state=?1,finished_at=?2 WHERE id=?3 AND state='pending'",
                        verified ? "verified" : "unverified", db::utc_now_text(), attempt_id);
  if (!changed) return std::unexpected(changed.error());
  // No row changed means an unknown id or an attempt already finished.
  if (*changed != 1) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  return {};
}

db::Status record_verified_clear(db::Db& db, std::string_view device_key, std::uint32_t user_no) {
  const std::string now = db::utc_now_text();
  // INSERT from SELECT adds no row, and no error, without a live identity, so the zone cleanup
  // below still runs.
  auto inserted = db.run(
      "INSERT INTO device_upload_attempts(device_key,user_no,person_id,preview_token,allowed,door_bits,state,operation,"
      "started_at,finished_at,fingerprint) SELECT ?1,?2,p.id,'clear',0,0,'verified','readback',?3,?3,'clear' "
      "FROM person_identity p WHERE p.user_no=?2 AND p.retired_at IS NULL",
      device_key, user_no, now);
  if (!inserted) return std::unexpected(inserted.error());
  // Zones 0 and 0: an empty position holds no time-zone number at all.
  return timezones::clear_stale_zone_refs(db, user_no, device_key, 0, 0);
}

}  // namespace jobs
