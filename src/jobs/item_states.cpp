/*
 * Records item states and carries out what follows from them. A state set to verified leads to
 * reconcile_verified_items, which selects the verified items that have something to settle, runs
 * one update per candidate and then lets resume_paused_items release what was held back. The first
 * failing statement ends the call. No transaction is opened here, so earlier changes stay unless
 * the caller rolls back one of its own.
 */
#include "jobs/item_states.h"

#include <string>

#include <fmt/format.h>

#include "base/strings.h"
#include "db/settings.h"

namespace jobs {
namespace {

// The former state and message follow this text, so the reason an item was left unfinished stays
// readable.
constexpr const char* kResolvedPrefix = "已由同步工作 #{} 讀回核對解除。先前狀態：";

// Verified items with an older unfinished item of their subject, and no newer verified twin;
// one item (?1) or all of them, newest first.
constexpr std::string_view kCandidatesSelect =
    "SELECT c.id,c.job_id,c.device_key,c.user_no,c.kind,c.lift_to,c.lift_users FROM apply_items c "
    "WHERE c.state='verified' AND c.kind IN ('person','clear','clock','timezones','holidays','lift','purge') ";
constexpr std::string_view kCandidateOne = "AND c.id=?1 ";
// A lift or purge item with lift_to but no lift_users covers a range. From 100 to 200 it settles
// an older item for 120 to 150, or for 150 alone, but not one for 150 to 250. A newer verified
// twin makes this item superfluous, as its update reaches the same older rows.
constexpr std::string_view kCandidatesRest =
    "AND EXISTS(SELECT 1 FROM apply_items o WHERE o.device_key=c.device_key AND o.id<c.id "
    "AND o.state IN ('failed','skipped','review','paused') AND (o.user_no=c.user_no OR (c.kind IN ('lift','purge') "
    "AND c.lift_to IS NOT NULL AND c.lift_users IS NULL AND o.kind=c.kind AND o.user_no>=c.user_no "
    "AND COALESCE(o.lift_to,o.user_no)<=c.lift_to))) "
    "AND NOT EXISTS(SELECT 1 FROM apply_items n WHERE n.device_key=c.device_key AND n.user_no=c.user_no "
    "AND n.kind=c.kind AND n.lift_to IS c.lift_to AND n.lift_users IS c.lift_users AND n.id>c.id "
    "AND n.state='verified') "
    "ORDER BY c.id DESC";

// ?1 device, ?2 candidate id, ?3 kind, ?4 user_no, ?5 lift_to, ?6 lift_users, ?7 range item,
// ?8 message prefix, ?9 join, ?10 now. A person write does not settle a clear whose position
// still waits for its proven clear.
constexpr std::string_view kResolve =
    "UPDATE apply_items SET state='resolved',msg=?8||state||?9||msg,updated_at=?10 "
    "WHERE device_key=?1 AND id<?2 AND state IN ('failed','skipped','review','paused') "
    "AND (kind=?3 OR (kind IN ('person','clear') AND ?3 IN ('person','clear'))) "
    "AND (CASE WHEN ?3 IN ('lift','purge') THEN ((user_no=?4 AND lift_to IS ?5 AND lift_users IS ?6) "
    "OR (?7 AND kind=?3 AND user_no>=?4 AND COALESCE(lift_to,user_no)<=?5)) ELSE user_no=?4 END) "
    "AND NOT (kind='clear' AND ?3='person' AND EXISTS(SELECT 1 FROM pending_clear p "
    "WHERE p.user_no=apply_items.user_no AND p.device_key=apply_items.device_key AND p.state!='verified'))";

// Takes only queued items; those running, paused or in review keep their state.
db::Result<int> skip_queued(db::Db& db, std::string_view device_key, std::string_view message) {
  return db.run("UPDATE apply_items SET state='skipped',msg=?2,updated_at=?3 WHERE device_key=?1 AND state='queued'",
                device_key, message, db::utc_now_text());
}

}  // namespace

db::Status set_apply_item_state(db::Db& db, std::int64_t item_id, ApplyItemState state, std::string_view message) {
  auto set = db.run("UPDATE apply_items SET state=?2,msg=?3,updated_at=?4 WHERE id=?1", item_id, state_text(state),
                    message, db::utc_now_text());
  if (!set) return std::unexpected(set.error());
  // The update has to come first, because the candidate query accepts only items already stored as
  // verified.
  if (state == ApplyItemState::verified) return reconcile_verified_items(db, item_id);
  return {};
}

db::Status set_apply_item_state(db::Db& db, std::int64_t item_id, const ItemOutcome& outcome) {
  return set_apply_item_state(db, item_id, outcome.state, outcome.message);
}

db::Result<int> skip_queued_items_of_device(db::Db& db, std::string_view device_key, std::string_view message) {
  return skip_queued(db, device_key, message);
}

db::Result<int> stop_device_after_read_failure(db::Db& db, std::string_view device_key) {
  // kNeverWrittenSql recognises this text by its opening characters; other wording would make
  // these items count as plain skips.
  return skip_queued(db, device_key, kReadFailureStopText);
}

db::Status reconcile_verified_items(db::Db& db, std::optional<std::int64_t> item_id) {
  // The one-item form keeps to the primary key: it runs after every verified item.
  const std::string sql = std::string(kCandidatesSelect) + std::string(item_id ? kCandidateOne : "") +
                          std::string(kCandidatesRest);
  auto candidates = item_id ? db.query_rows(sql, *item_id) : db.query_rows(sql);
  if (!candidates) return std::unexpected(candidates.error());
  // Newest first, so a resolved item names the newest job that covers it; older candidates no
  // longer find it among the unfinished.
  for (const auto& c : *candidates) {
    const std::string& device = c[2].s;
    const std::string& kind = c[4].s;
    // Must agree with the range test in kCandidatesRest, or a candidate would be selected whose
    // update misses the rows.
    const bool range = (kind == "lift" || kind == "purge") && !c[5].is_null() && c[6].is_null();
    // The right side of SET sees the old row: an item failed with message X, settled by job 12,
    // reads as the prefix with #12, then failed, the joining mark and X.
    auto resolved = db.run(kResolve, device, c[0].i, kind, c[3].i, c[5], c[6], range,
                           fmt::format(kResolvedPrefix, c[1].i), base::kClauseJoin, db::utc_now_text());
    if (!resolved) return std::unexpected(resolved.error());
    // Comes after the update, so paused items just settled stay resolved instead of being queued
    // again, and a settled review item no longer blocks the rest.
    if (auto resumed = resume_paused_items(db, device); !resumed) return std::unexpected(resumed.error());
  }
  return {};
}

db::Result<int> resume_paused_items(db::Db& db, std::string_view device_key) {
  auto in_review =
      db.query_int("SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND state='review')", device_key);
  if (!in_review) return std::unexpected(in_review.error());
  // One item in review holds back the whole machine; 0 says that nothing was released.
  if (in_review->value_or(0) != 0) return 0;
  return db.run("UPDATE apply_items SET state='queued',msg='',updated_at=?2 WHERE device_key=?1 AND state='paused'",
                device_key, db::utc_now_text());
}

}  // namespace jobs
