/*
 * Picks the queued item with the lowest id on an endpoint, then either skips its unreachable card
 * machine, passes a person item on, or claims the item and runs its handler. Handlers answer with
 * an ItemOutcome, which recorded() stores; a returned refusal stands for a failure of the step
 * itself. The cancelled job ids are process-wide state behind one mutex: note_job_cancelled adds
 * to them, and report_item_progress looks there so that a running handler learns when to stop.
 */
#include "jobs/apply_executor.h"

#include <mutex>
#include <set>

#include "db/settings.h"
#include "devices/device_register.h"
#include "jobs/apply_queue.h"
#include "jobs/clear_items.h"
#include "jobs/config_items.h"
#include "jobs/item_states.h"
#include "jobs/person_items.h"

namespace jobs {
namespace {

constexpr std::size_t kPersonBatchLimit = 9;

// Held by both functions that touch the set below. Ids are added but not taken out, so a cancelled
// job stays cancelled for the life of the process.
std::mutex cancelled_mutex;
std::set<std::int64_t>& cancelled_apply_jobs() {
  static std::set<std::int64_t> jobs;
  return jobs;
}

// LIKE pattern for the device keys of one endpoint: "ep1" becomes "ep1@%", which finds "ep1@3" but
// not "ep10@3", because the "@" closes the endpoint part.
std::string endpoint_pattern(std::string_view endpoint) { return std::string(endpoint) + "@%"; }

// A failed item still lets the worker go on; the refusal comes only from being unable to store the
// outcome.
base::Outcome<bool> recorded(db::Db& db, std::int64_t item_id, const ItemOutcome& outcome) {
  if (auto set = set_apply_item_state(db, item_id, outcome); !set) return db::refused(set.error());
  return kGoOn;
}

// Person items pass to the person writer: one at a time on the H series, in batches of up to
// nine on the E series.
base::Outcome<bool> hand_over_person(db::Db& db, const std::string& endpoint, const std::string& device_key) {
  if (devices::device_model(db, device_key) == "H") return apply_person_item(db, endpoint);
  auto rows = db.query_rows(
      "SELECT id,user_no,device_key,fingerprint FROM apply_items WHERE state='queued' AND kind='person' "
      "AND device_key=?1 ORDER BY id LIMIT ?2",
      device_key, kPersonBatchLimit);
  if (!rows) return db::refused(rows.error());
  // A single row gains nothing from a batch and takes the one-person path. The rows are still
  // queued here, since this step does not claim person items.
  if (rows->size() < 2) return apply_person_item(db, endpoint);
  std::vector<PersonRow> batch;
  for (const auto& r : *rows) batch.push_back({r[0].i, static_cast<std::uint32_t>(r[1].i), r[2].s, r[3].s});
  return apply_person_batch(db, device_key, batch);
}

}  // namespace

base::Outcome<bool> apply_next_item(db::Db& db, const std::string& endpoint) {
  auto picked = db.query_rows(
      "SELECT id,device_key,kind,user_no FROM apply_items WHERE state='queued' AND device_key LIKE ?1 "
      "ORDER BY id LIMIT 1",
      endpoint_pattern(endpoint));
  if (!picked) return db::refused(picked.error());
  if (picked->empty()) {
    clear_endpoint_read_cache(endpoint);
    return kNoneLeft;
  }
  const db::Row& row = picked->front();
  const std::int64_t id = row[0].i;
  const std::string device_key = row[1].s;
  const std::string kind_name = row[2].s;
  const auto user_no = static_cast<std::uint32_t>(row[3].i);

  auto reach = job_device_reachability(db, device_key);
  if (!reach) return db::refused(reach.error());
  // The outer result is the database's, the inner optional the reason for a skip. Skipping all
  // queued items of the device at once lets the next call reach another card machine of the
  // endpoint instead of picking this one again.
  if (*reach) {
    if (auto skipped = skip_queued_items_of_device(db, device_key, **reach); !skipped)
      return db::refused(skipped.error());
    return kGoOn;
  }

  const auto kind = parse_item_kind(kind_name);
  // Leaves before the cache is cleared below, so records read ahead survive from one person item
  // to the next.
  if (kind == ApplyItemKind::person) return hand_over_person(db, endpoint, device_key);

  clear_endpoint_read_cache(endpoint);
  auto claimed = db.run("UPDATE apply_items SET state='running',updated_at=?2 WHERE id=?1 AND state='queued'", id,
                        db::utc_now_text());
  if (!claimed) return db::refused(claimed.error());
  // The update matches only a row that is still queued. Zero rows means the item changed state
  // after it was picked, so it must not run; the next call picks afresh.
  if (*claimed != 1) return kGoOn;

  if (kind == ApplyItemKind::clear) return recorded(db, id, run_clear_item(db, id, device_key, user_no));
  if (kind == ApplyItemKind::purge) {
    auto outcome = run_purge_item(db, id, device_key, user_no);
    if (!outcome) return std::unexpected(outcome.error());
    return recorded(db, id, *outcome);
  }

  // The clock fallback only fills the field: an unknown kind is recorded as skipped below, before
  // run_config_item could see it. Claiming such an item first and giving it a final state keeps it
  // from being picked again and blocking the queue.
  ConfigItem item{id, device_key, kind.value_or(ApplyItemKind::clock), user_no, std::nullopt, std::nullopt};
  if (kind == ApplyItemKind::lift && user_no != 0) {
    auto range = db.query_rows("SELECT lift_to,lift_users FROM apply_items WHERE id=?1", id);
    if (!range) return db::refused(range.error());
    if (!range->empty()) {
      // Null columns stay unset, so the handler can tell a missing value from 0 or an empty text.
      item.lift_to = (*range)[0][0].is_null() ? std::nullopt : std::optional<std::int64_t>((*range)[0][0].i);
      item.lift_users = (*range)[0][1].is_null() ? std::nullopt : std::optional<std::string>((*range)[0][1].s);
    }
  }
  // Looked up again because the card machine may have left service since the reachability check.
  // An unreadable device list gives none as well, and the item is then skipped unsent.
  auto device = find_live_device(db, device_key);
  if (!device) return recorded(db, id, {ApplyItemState::skipped, std::string(kDeviceGoneNotSentText)});
  if (!kind) return recorded(db, id, {ApplyItemState::skipped, std::string(kUnknownItemText)});
  return recorded(db, id, run_config_item(db, item, *device, devices::device_model(db, device_key) == "H"));
}

bool report_item_progress(db::Db& db, std::int64_t item_id, std::string_view message) {
  set_apply_item_message(db, item_id, message);
  auto job = db.query_int("SELECT job_id FROM apply_items WHERE id=?1", item_id);
  // A failed query, a missing item or an item without a job cannot be tied to a cancellation, so
  // the handler goes on.
  if (!job || !*job) return true;
  return !job_cancel_requested(**job);
}

void set_apply_item_message(db::Db& db, std::int64_t item_id, std::string_view message) {
  (void)db.run("UPDATE apply_items SET msg=?2,updated_at=?3 WHERE id=?1", item_id, message, db::utc_now_text());
}

void note_job_cancelled(std::int64_t job_id) {
  std::lock_guard lock(cancelled_mutex);
  cancelled_apply_jobs().insert(job_id);
}

bool job_cancel_requested(std::int64_t job_id) {
  std::lock_guard lock(cancelled_mutex);
  return cancelled_apply_jobs().contains(job_id);
}

}  // namespace jobs
