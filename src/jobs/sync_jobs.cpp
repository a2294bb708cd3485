/*
 * Turns lists of people into apply jobs stored in the database, and retries, cancels and deletes
 * such jobs. Creation builds each person's record for the active card machines, turns its entries
 * into queued items and inserts them under a new job row. A retry collects the old job's
 * unfinished pairs and goes through the same creation path, so its records are built anew. The
 * item states in apply_items link the functions: they decide what counts as open, what can be
 * retried or cancelled and when a job may be deleted.
 */
#include "jobs/sync_jobs.h"

#include <fmt/format.h>

#include <map>

#include "db/settings.h"
#include "devices/device_records.h"
#include "jobs/apply_executor.h"
#include "jobs/apply_model.h"
#include "jobs/item_fingerprint.h"
#include "jobs/job_rows.h"
#include "people/device_user_record.h"

namespace jobs {
namespace {

// An item held in memory until every person has passed the checks. An empty device_key marks a
// person whose record could not be built; msg then carries the reason.
struct PendingItem {
  std::uint32_t user_no = 0;
  std::string device_key;
  std::string fingerprint;
  std::string_view state;
  std::string msg;
};

// An item in 'review' still counts as open here, just as a queued, running or paused one does.
db::Result<bool> person_has_open_item(db::Db& db, std::uint32_t user_no, std::string_view device_key) {
  auto open = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM apply_items WHERE user_no=?1 AND device_key=?2 "
      "AND state IN ('queued','running','paused','review'))",
      user_no, device_key);
  if (!open) return std::unexpected(open.error());
  return open->value_or(0) != 0;
}

}  // namespace

// Works in two phases: all records are built and checked first, and only then are the job and its
// items inserted, so a refusal for the last person comes before any row exists.
base::Outcome<std::int64_t> create_person_sync_job(db::Db& db, const PersonSyncJobRequest& request) {
  const auto& users = request.users;
  if (users.empty()) return base::refuse(base::RefusalKind::invalid_input, kNoPeopleToApplyText);
  const std::set<std::uint32_t> distinct(users.begin(), users.end());
  if (distinct.size() < users.size()) return base::refuse(base::RefusalKind::invalid_input, kRepeatedPeopleText);
  const PreviewTokens* tokens = request.preview_tokens ? &*request.preview_tokens : nullptr;
  if (tokens) {
    // Equal sizes plus every user found means the same set, because repeats were refused above.
    // Users 5 and 7 with tokens for 5 and 9 match in size but fail on 7.
    bool complete = tokens->size() == users.size();
    for (std::uint32_t u : users) complete = complete && tokens->contains(u);
    if (!complete) return base::refuse(base::RefusalKind::invalid_input, kIncompletePreviewText);
  }

  // Begun before the first read, so the open-item check and the inserts share one write
  // transaction and no other connection can queue an item between them.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());

  std::vector<PendingItem> items;
  for (std::uint32_t user_no : users) {
    auto plan = people::build_device_user_record(db, *active, user_no);
    if (!plan) {
      // A previewed job is all or nothing, so one unbuildable record refuses it. Without tokens
      // the person becomes a skipped item and the others go on.
      if (tokens)
        return base::refuse(base::RefusalKind::conflict,
                            fmt::format(kPreviewExpiredTemplate, user_no, plan.error().text));
      items.push_back({user_no, "", "", state_text(ApplyItemState::skipped), plan.error().text});
      continue;
    }
    // The completeness check above guarantees that at() finds the person.
    if (tokens && tokens->at(user_no) != plan->fingerprint)
      return base::refuse(base::RefusalKind::conflict, fmt::format(kChangedSincePreviewTemplate, user_no));
    for (const auto& entry : plan->entries) {
      std::string key = devices::format_device_key(entry.address, entry.node);
      // Filters single card machines, not people: a person may keep some entries and lose others.
      if (request.allowed && !request.allowed->contains({user_no, key})) continue;
      if (tokens) {
        auto open = person_has_open_item(db, user_no, key);
        if (!open) return db::refused(open.error());
        if (*open) return base::refuse(base::RefusalKind::conflict, fmt::format(kAlreadyOpenTemplate, user_no));
      }
      items.push_back({user_no, std::move(key), apply_item_fingerprint(*plan, entry),
                       state_text(ApplyItemState::queued), ""});
    }
  }

  auto job = insert_job(db, request.label, request.actor);
  if (!job) return db::refused(job.error());
  const std::string now = db::utc_now_text();
  std::map<std::string, std::int64_t> per_device;  // ordered, so run rows go in by device key
  for (const auto& item : items) {
    auto inserted = db.run(
        "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,updated_at) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
        *job, item.user_no, item.device_key, item.fingerprint, item.state, item.msg, now);
    if (!inserted) return db::refused(inserted.error());
    // Skipped items have no card machine and must not add a run row under an empty key.
    if (!item.device_key.empty()) ++per_device[item.device_key];
  }
  if (tokens) {
    for (const auto& [key, count] : per_device)
      if (auto s = insert_run_row(db, *job, key, "queued", count, ""); !s) return db::refused(s.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return *job;
}

base::Outcome<std::int64_t> retry_apply_items(db::Db& db, std::int64_t job_id,
                                              std::optional<std::int64_t> actor) {
  auto rows = db.query_rows(
      "SELECT user_no,device_key FROM apply_items WHERE job_id=?1 AND kind='person' "
      "AND state IN ('failed','skipped')",
      job_id);
  if (!rows) return db::refused(rows.error());
  PersonDevicePairs pairs;
  for (const auto& r : *rows) pairs.emplace(static_cast<std::uint32_t>(r[0].i), r[1].s);
  if (pairs.empty()) return base::refuse(base::RefusalKind::conflict, kNothingToRetryText);

  std::set<std::uint32_t> people;
  std::set<std::uint32_t> refused_before;  // the builder refused them when the old job was made
  for (const auto& [user_no, key] : pairs) {
    people.insert(user_no);
    if (key.empty()) refused_before.insert(user_no);
  }
  // Failed pairs return only to their own card machine, while people without one are opened to all
  // active ones. With machines A and B, failed (5, A) and skipped (7, empty) allow (5, A), (7, A)
  // and (7, B); the leftover empty pair matches no entry.
  PersonDevicePairs allowed = pairs;
  if (!refused_before.empty()) {
    auto active = devices::list_active_devices(db);
    if (!active) return db::refused(active.error());
    for (std::uint32_t user_no : refused_before)
      for (const auto& device : *active) allowed.emplace(user_no, devices::format_device_key(device));
  }
  return create_person_sync_job(db, {fmt::format(kRetryLabelTemplate, job_id), actor,
                                     std::vector<std::uint32_t>(people.begin(), people.end()), std::move(allowed),
                                     std::nullopt});
}

db::Result<int> cancel_apply_job(db::Db& db, std::int64_t job_id) {
  // Noted before any row changes, so a worker finishing its step afterwards always sees it.
  note_job_cancelled(job_id);
  return db.run(
      "UPDATE apply_items SET state='cancelled',msg=?2,updated_at=?3 WHERE job_id=?1 "
      "AND state IN ('queued','paused')",
      job_id, kCancelledNotSentText, db::utc_now_text());
}

db::Result<int> purge_finished_jobs(db::Db& db) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  // Tests for the absence of a non-final item, so a single one in 'review' keeps the whole job.
  auto ids = db.query_rows(
      "SELECT j.id FROM apply_jobs j WHERE NOT EXISTS(SELECT 1 FROM apply_items i WHERE i.job_id=j.id "
      "AND i.state NOT IN ('verified','failed','skipped','cancelled','resolved')) ORDER BY j.id");
  if (!ids) return std::unexpected(ids.error());
  for (const auto& r : *ids) {
    // Rows that refer to the job go first and the job row last, so no step leaves items pointing
    // at a deleted job.
    for (std::string_view sql : {"DELETE FROM apply_items WHERE job_id=?1", "DELETE FROM apply_run_devices WHERE job_id=?1",
                                 "DELETE FROM apply_jobs WHERE id=?1"}) {
      if (auto d = db.run(sql, r[0].i); !d) return std::unexpected(d.error());
    }
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return static_cast<int>(ids->size());
}

}  // namespace jobs
