/*
 * Creates apply jobs, the database rows that describe card machine work, without talking to a
 * machine itself. One kind clears a position from the machines in service whose clear is not yet
 * verified; the other sends a list of people to a single machine. Each job is built in one
 * immediate transaction as a job row, run rows per machine and queued items for a machine that
 * counts as reachable, and an error return skips the commit. Reachability is read from stored
 * health, and an item already open for the same machine, kind and position is not doubled.
 */
#include <fmt/format.h>

#include "db/settings.h"
#include "devices/device_records.h"
#include "jobs/apply_queue.h"
#include "jobs/item_fingerprint.h"
#include "jobs/job_rows.h"
#include "jobs/sync_jobs.h"
#include "people/device_user_record.h"
#include "protocol/device_params.h"

namespace jobs {
namespace {

constexpr std::string_view kDeviceGoneText = "卡機已停用或不在設定內";
constexpr std::string_view kRetiredText =
    "卡機離線，已略過（待套用）：設備已停用，尚未傳送；重新啟用後請再按「同步卡機」。";
constexpr std::string_view kOtherSoftwareText =
    "卡機離線，已略過（待套用）：連線被其他軟體（例如 701Server）佔用，尚未傳送；關閉該軟體後請再按「同步卡機」。";
constexpr std::string_view kOfflineText = "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。";
// Filled with the position and then the name: 12 and Ann give "從卡機移除：#12 Ann".
constexpr const char* kClearJobLabel = "從卡機移除：#{} {}";
constexpr std::string_view kClearPendingText = "待移除";
// A clear carries no person record to fingerprint, so this fixed word fills the column.
constexpr std::string_view kClearFingerprint = "clear";

// Runs on the caller's connection and so belongs to the caller's open transaction; the item starts
// as queued.
db::Status insert_item(db::Db& db, std::int64_t job, std::uint32_t user_no, std::string_view device_key,
                       std::string_view fingerprint, std::string_view kind) {
  auto inserted = db.run(
      "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind,updated_at) "
      "VALUES(?1,?2,?3,?4,'queued',?5,?6)",
      job, user_no, device_key, fingerprint, kind, db::utc_now_text());
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

}  // namespace

// The text says why the machine is passed over; none means it may be tried. A key that is not
// configured also gives none, and so does a machine without a health row, because the left joins
// then yield nulls.
db::Result<std::optional<std::string>> job_device_reachability(db::Db& db, std::string_view device_key) {
  auto rows = db.query_rows(
      "SELECT d.retired_at,h.state,t.detail FROM configured_devices d "
      "LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
      "LEFT JOIN event_transport_detail t ON t.source_device=d.device_key WHERE d.device_key=?1",
      device_key);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::string>{};
  const db::Row& r = rows->front();
  // Retirement is tested first, so a retired machine with a transport error still gets the retired
  // text.
  if (!r[0].is_null()) return std::optional<std::string>{std::string(kRetiredText)};
  if (r[1].type == db::Value::Type::Text && r[1].s == "transport_error") {
    const bool other = r[2].type == db::Value::Type::Text && protocol::held_by_other_software(r[2].s);
    return std::optional<std::string>{std::string(other ? kOtherSoftwareText : kOfflineText)};
  }
  return std::optional<std::string>{};
}

// Queued and running both count as open; an item in another state does not stop a new one.
db::Result<bool> device_has_open_apply_items(db::Db& db, std::string_view device_key, std::string_view kind,
                                             std::uint32_t user_no) {
  auto open = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND kind=?2 AND user_no=?3 "
      "AND state IN ('queued','running'))",
      device_key, kind, user_no);
  if (!open) return std::unexpected(open.error());
  return open->value_or(0) != 0;
}

// DISTINCT folds several pending clears of the position on one machine into one row. When no
// machine qualifies, the job row is still created, with no run rows under it.
base::Outcome<ApplyJobSummary> enqueue_slot_clear_job(db::Db& db, std::optional<std::int64_t> actor, std::uint32_t user_no,
                                      std::string_view name) {
  auto keys = db.query_rows(
      "SELECT DISTINCT p.device_key FROM pending_clear p JOIN configured_devices d ON d.device_key=p.device_key "
      "AND d.retired_at IS NULL WHERE p.user_no=?1 AND p.state!='verified' ORDER BY p.device_key",
      user_no);
  if (!keys) return db::refused(keys.error());
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto job = insert_job(db, fmt::format(kClearJobLabel, user_no, name), actor);
  if (!job) return db::refused(job.error());
  ApplyJobSummary summary{*job};
  for (const auto& row : *keys) {
    const std::string& key = row[0].s;
    auto reach = job_device_reachability(db, key);
    if (!reach) return db::refused(reach.error());
    // An unreachable machine gets a run row but no item, and its pending clear stays as it is.
    if (*reach) {
      if (auto s = insert_run_row(db, *job, key, "offline", 1, kClearPendingText); !s)
        return db::refused(s.error());
      ++summary.offline;
      continue;
    }
    auto open = device_has_open_apply_items(db, key, kind_text(ApplyItemKind::clear), user_no);
    if (!open) return db::refused(open.error());
    // A clear still open from an earlier job covers the position, so no second item is added; the
    // run row and the count follow either way.
    if (!*open) {
      if (auto s = insert_item(db, *job, user_no, key, kClearFingerprint, kind_text(ApplyItemKind::clear)); !s)
        return db::refused(s.error());
    }
    if (auto s = insert_run_row(db, *job, key, "queued", 1, ""); !s) return db::refused(s.error());
    ++summary.queued;
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return summary;
}

base::Outcome<ApplyJobSummary> create_people_apply_job(db::Db& db, const PeopleApplyRequest& request) {
  if (request.users.empty()) return base::refuse(base::RefusalKind::invalid_input, kNoPeopleToApplyText);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  // Looked up under the write lock, so the answer still holds when the job is committed.
  if (!devices::find_active_device(*active, request.device_key))
    return base::refuse(base::RefusalKind::not_found, kDeviceGoneText);
  auto job = insert_job(db, request.label, request.actor);
  if (!job) return db::refused(job.error());
  ApplyJobSummary summary{*job};

  auto reach = job_device_reachability(db, request.device_key);
  if (!reach) return db::refused(reach.error());
  // Nobody is filtered here: the run row carries the full number of requested people, and no items
  // are made.
  if (*reach) {
    if (auto s = insert_run_row(db, *job, request.device_key, "offline",
                                static_cast<std::int64_t>(request.users.size()), "");
        !s)
      return db::refused(s.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
    summary.offline = 1;
    return summary;
  }

  std::int64_t created = 0;
  for (std::uint32_t user_no : request.users) {
    auto open = device_has_open_apply_items(db, request.device_key, kind_text(ApplyItemKind::person), user_no);
    if (!open) return db::refused(open.error());
    // This also absorbs repeats in the request: for positions 7 and 7, the second pass sees the
    // item just inserted for the first.
    if (*open) continue;
    // A person whose record cannot be built is left out; the summary says only what was queued.
    auto plan = people::build_device_user_record(db, *active, user_no);
    if (!plan) continue;
    for (const auto& entry : plan->entries) {
      // The plan covers several machines; only the entry of the requested one is queued. Its
      // fingerprint is stored so that a change made before sending can be noticed.
      if (devices::format_device_key(entry.address, entry.node) != request.device_key) continue;
      if (auto s = insert_item(db, *job, user_no, request.device_key, apply_item_fingerprint(*plan, entry),
                               kind_text(ApplyItemKind::person));
          !s)
        return db::refused(s.error());
      ++created;
      break;
    }
  }
  // Of three people, one with an open item and one without a buildable record leave a run of 1.
  // With none left the run is "nothing". The summary counts the machine, not the people.
  if (auto s = insert_run_row(db, *job, request.device_key, created > 0 ? "queued" : "nothing", created, ""); !s)
    return db::refused(s.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  (created > 0 ? summary.queued : summary.nothing) = 1;
  return summary;
}

}  // namespace jobs
