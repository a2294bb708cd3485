/*
 * Removes people after a delay during which the request can be taken back. A request writes rows
 * to `pending_user_deletes` under one token, cancelling deletes them by that token, and a
 * background loop takes the rows that are due and deletes each person in a separate transaction.
 * That table is the state the three share: a row stays until its deletion has run, is refused for
 * payroll or is cancelled, so work put off by a busy transfer or an error is tried again in a
 * later pass.
 */
#include "jobs/pending_deletions.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "payroll/payroll_in_use.h"
#include "auth/audit.h"
#include "auth/groups.h"
#include "crypto/random.h"
#include "db/settings.h"
#include "devices/device_records.h"
#include "devices/positions.h"
#include "jobs/apply_queue.h"
#include "people/identity.h"
#include "people/preview_token.h"
#include "platform/clock.h"

namespace jobs {
namespace {

constexpr std::string_view kFingerprintCancelledText = "人員已刪除，未傳送";
constexpr std::string_view kRequestRejectedNote = "人員已刪除，系統自動退回";
constexpr std::string_view kDisabledReason = "deleted_person";
constexpr std::string_view kKeepAdminAction = "person_delete_unbind_keep_admin";
constexpr std::string_view kDisableAccountAction = "person_delete_disable_account";
constexpr std::string_view kAccountTargetTemplate = "user_no={};login={}";
constexpr std::string_view kBatchAction = "user_delete_batch";
constexpr std::string_view kRefusedOutcomeTemplate = "refused: {}";
constexpr std::string_view kPositionTargetTemplate = "#{}";
constexpr std::string_view kRowFailedTemplate = "待刪除 #{} 失敗：{}\n";
constexpr std::string_view kPassFailedTemplate = "待刪除人員處理失敗：{}\n";

// Fingerprint transfers of the position that must finish before the person may go.
constexpr std::string_view kTransferRunningSql =
    "SELECT EXISTS(SELECT 1 FROM fingerprint_job_items WHERE user_no=?1 AND state IN ('running','reconcile_queued'))";

// Each of these may be absent from a database, so its presence is tested before the UPDATE, which
// would otherwise fail and stop the deletion.
constexpr std::array<std::string_view, 3> kRequestTables = {"attendance_leave_requests", "attendance_overtime_requests",
                                                            "attendance_corrections"};

// Random keys once per thread, stepped on every token, so that two requests in one nanosecond
// still differ.
std::string new_token(std::uint64_t unix_seconds) {
  thread_local std::array<std::uint64_t, 2> keys = [] {
    std::array<std::uint64_t, 2> k{};
    if (!crypto::fill_random(k.data(), sizeof k))
      k = {static_cast<std::uint64_t>(platform::steady_now().time_since_epoch().count()), 0x6f7276695f64656cULL};
    return k;
  }();
  keys[0] += 1;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(platform::wall_now().time_since_epoch());
  const auto value = static_cast<unsigned __int128>(static_cast<std::uint64_t>(nanos.count()));
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  people::SipHasher hasher(keys[0], keys[1], 1, 3);
  hasher.bytes(bytes.data(), bytes.size());
  // Two hex numbers without padding, so the length varies: 255 seconds and a hash of 10 would give
  // "ffa".
  return fmt::format("{:x}{:x}", unix_seconds, hasher.finish());
}

db::Result<bool> exists(db::Db& db, std::string_view sql, std::uint32_t user_no) {
  auto n = db.query_int_cached(sql, user_no);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

db::Result<bool> table_present(db::Db& db, std::string_view name) {
  auto n = db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", name);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

db::Status unexpected_of(const db::Error& e) { return std::unexpected(e); }

// Requests already answered keep their status; only pending ones change. Runs inside the caller's
// transaction, as do the two functions after it.
db::Status reject_open_requests(db::Db& db, std::uint32_t user_no) {
  for (std::string_view table : kRequestTables) {
    auto present = table_present(db, table);
    if (!present) return unexpected_of(present.error());
    if (!*present) continue;
    // Table names come only from the constant list above.
    auto r = db.run(fmt::format("UPDATE {} SET status='rejected',reviewed_at=?2,review_note=?3 "
                                "WHERE user_no=?1 AND status='pending'",
                                table),
                    user_no, db::local_now_text(), kRequestRejectedNote);
    if (!r) return unexpected_of(r.error());
  }
  return {};
}

// Cuts the person's ties to accounts, departments and approvals, then disables each linked account
// unless that would leave no system administrator. With accounts 4, an ordinary one, and 7, the
// last administrator, 4 is disabled and loses its sessions, while 7 stays enabled but is no longer
// linked to the person.
db::Status unbind_accounts(db::Db& db, std::uint32_t user_no) {
  // Read before the links are deleted, as nothing else here tells which accounts were the
  // person's.
  auto linked = db.query_rows(
      "SELECT a.id,a.username FROM auth_account_people l JOIN auth_accounts a ON a.id=l.account_id "
      "WHERE l.user_no=?1 ORDER BY a.id",
      user_no);
  if (!linked) return unexpected_of(linked.error());
  for (auto sql : {"DELETE FROM auth_account_people WHERE user_no=?1",
                   "UPDATE hr_departments SET manager_user_no=NULL WHERE manager_user_no=?1",
                   "DELETE FROM hr_department_approvers WHERE user_no=?1", "DELETE FROM approval_people WHERE user_no=?1",
                   "DELETE FROM approval_overrides WHERE user_no=?1"}) {
    if (auto r = db.run(sql, user_no); !r) return unexpected_of(r.error());
  }
  for (const auto& row : *linked) {
    const std::int64_t account = row[0].i;
    const std::string target = fmt::format(kAccountTargetTemplate, user_no, row[1].s);
    // The check below reads the database, so the account is disabled first and the result judged
    // afterwards.
    if (auto r = db.run("UPDATE auth_accounts SET enabled=0,disabled_reason=?2 WHERE id=?1", account, kDisabledReason);
        !r)
      return unexpected_of(r.error());
    auto remains = auth::check_system_admin_remains(db);
    if (!remains) return unexpected_of(remains.error());
    // A value here means that no administrator would be left: the change is taken back, and the
    // account keeps its sessions and remote devices.
    if (*remains) {
      if (auto r = db.run("UPDATE auth_accounts SET enabled=1,disabled_reason=NULL WHERE id=?1", account); !r)
        return unexpected_of(r.error());
      if (auto a = auth::write_audit(db, std::nullopt, kKeepAdminAction, target, auth::AuditWord::ok); !a) return a;
      continue;
    }
    for (auto sql : {"DELETE FROM auth_sessions WHERE account_id=?1", "DELETE FROM auth_remote_challenges WHERE account_id=?1",
                     "DELETE FROM auth_remote_devices WHERE account_id=?1",
                     "DELETE FROM approval_people WHERE account_id=?1",
                     "DELETE FROM approval_overrides WHERE account_id=?1"}) {
      if (auto r = db.run(sql, account); !r) return unexpected_of(r.error());
    }
    if (auto a = auth::write_audit(db, std::nullopt, kDisableAccountAction, target, auth::AuditWord::ok); !a) return a;
  }
  return {};
}

db::Status remove_person_rows(db::Db& db, std::uint32_t user_no) {
  for (auto sql : {"DELETE FROM biometric_vault WHERE user_no=?1", "DELETE FROM user_access WHERE user_no=?1"}) {
    if (auto r = db.run(sql, user_no); !r) return unexpected_of(r.error());
  }
  auto calendar = table_present(db, "attendance_person_calendar");
  if (!calendar) return unexpected_of(calendar.error());
  if (*calendar) {
    if (auto r = db.run("DELETE FROM attendance_person_calendar WHERE user_no=?1", user_no); !r)
      return unexpected_of(r.error());
  }
  return {};
}

// `name` is read before the deletion, because the job and the audit row written afterwards need it
// when the `users` row is already gone.
struct DueRow {
  std::uint32_t user_no = 0;
  std::optional<std::int64_t> actor_id;
  std::string name;
};

void audit_quietly(db::Db& db, std::optional<std::int64_t> actor, std::uint32_t user_no,
                   const auth::AuditOutcome& outcome) {
  (void)auth::write_audit(db, actor, kBatchAction, fmt::format(kPositionTargetTemplate, user_no), outcome);
}

// Deals with one due row. An error returned from here ends the whole pass, so a failed deletion is
// only printed and lets the next person go ahead.
db::Status handle_due_row(db::Db& db, const DueRow& row, const std::vector<std::string>& keys,
                          const std::function<void(std::uint32_t)>& before_delete) {
  // Checked again although the request did so, as payroll use may have begun during the delay. The
  // row is dropped, so the refusal is final until someone asks again.
  auto payroll = payroll::person_payroll_table_in_use(db, row.user_no);
  if (!payroll) return unexpected_of(payroll.error());
  if (*payroll) {
    if (auto r = db.run("DELETE FROM pending_user_deletes WHERE user_no=?1", row.user_no); !r)
      return unexpected_of(r.error());
    audit_quietly(db, row.actor_id, row.user_no,
                  auth::AuditOutcome::detail(fmt::format(kRefusedOutcomeTemplate, **payroll)));
    return {};
  }
  // Runs outside the deletion's transaction. A cancel that lands in the meantime is caught, as
  // `delete_person_now` is told to look for the pending row again.
  if (before_delete) before_delete(row.user_no);
  auto outcome = delete_person_now(db, row.user_no, keys, true);
  if (!outcome) {
    std::fputs(fmt::format(kRowFailedTemplate, row.user_no, outcome.error().display()).c_str(), stderr);
    return {};
  }
  // Busy keeps the row for a later pass; Cancelled has none left to remove. Deleted and NotFound
  // go on to drop it.
  if (*outcome == DeleteOutcome::Busy || *outcome == DeleteOutcome::Cancelled) return {};
  if (auto r = db.run("DELETE FROM pending_user_deletes WHERE user_no=?1", row.user_no); !r)
    return unexpected_of(r.error());
  if (*outcome == DeleteOutcome::Deleted) {
    (void)enqueue_slot_clear_job(db, row.actor_id, row.user_no, row.name);
    audit_quietly(db, row.actor_id, row.user_no, auth::AuditOutcome::detail(row.name));
  }
  return {};
}

db::Status due_pass(db::Db& db, const std::function<void(std::uint32_t)>& before_delete) {
  auto waiting = db.query_int("SELECT COUNT(*) FROM pending_user_deletes");
  if (!waiting) return unexpected_of(waiting.error());
  if (waiting->value_or(0) == 0) return {};
  // The outer join keeps a row whose person is already gone; the deletion then answers NotFound
  // and the row is cleared, instead of waiting for good.
  auto due = db.query_rows(
      "SELECT d.user_no,d.actor_id,COALESCE(u.name,'') FROM pending_user_deletes d LEFT JOIN users u "
      "ON u.user_no=d.user_no WHERE d.due_at<=?1 ORDER BY d.user_no",
      static_cast<std::int64_t>(db::unix_now()));
  if (!due) return unexpected_of(due.error());
  if (due->empty()) return {};
  auto devices = devices::list_active_devices(db);
  if (!devices) return unexpected_of(devices.error());
  std::vector<std::string> keys;
  for (const auto& d : *devices) keys.push_back(devices::format_device_key(d));
  for (const auto& r : *due) {
    DueRow row{static_cast<std::uint32_t>(r[0].i), r[1].is_null() ? std::nullopt : std::optional(r[1].i), r[2].s};
    if (auto s = handle_due_row(db, row, keys, before_delete); !s) return s;
  }
  return {};
}

}  // namespace

// All positions go in one transaction, so a single payroll conflict refuses the whole request.
// Unknown positions are skipped without an error, and one already pending keeps its earlier token
// and due time: asking for 5, 5 and 9 with 9 already waiting accepts only 5, once.
base::Outcome<ScheduledDeletion> request_person_delete(db::Db& db, const std::vector<std::uint32_t>& positions,
                                                       std::optional<std::int64_t> actor_id, std::string_view actor) {
  const std::uint64_t now = db::unix_now();
  // One token is shared by all rows, so one cancel takes back the whole request.
  ScheduledDeletion out{new_token(now), {}};
  const auto due = static_cast<std::int64_t>(now) + kDeleteDelaySeconds;
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto payroll_tables = payroll::payroll_tables_present(db);
  if (!payroll_tables) return db::refused(payroll_tables.error());
  for (std::uint32_t user_no : positions) {
    auto present = exists(db, "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
    if (!present) return db::refused(present.error());
    if (!*present) continue;
    auto payroll = payroll::person_payroll_table_in_use(db, user_no, *payroll_tables);
    if (!payroll) return db::refused(payroll.error());
    if (*payroll) return base::refuse(base::RefusalKind::conflict, **payroll);
    auto inserted = db.run_cached(
        "INSERT OR IGNORE INTO pending_user_deletes(user_no,token,due_at,actor_id,actor) VALUES(?1,?2,?3,?4,?5)",
        user_no, out.token, due, actor_id, actor);
    if (!inserted) return db::refused(inserted.error());
    if (*inserted == 1) out.accepted.push_back(user_no);
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return out;
}

// Answers the number of rows removed. People already deleted have no row left, so a late cancel
// saves only the rest, and 0 means there was nothing to take back.
db::Result<int> cancel_pending_user_delete(db::Db& db, std::string_view token) {
  return db.run("DELETE FROM pending_user_deletes WHERE token=?1", token);
}

// Removes the person's rows and notes which card machines still have to be cleared. Cancelled,
// Busy and the first NotFound are decided before the first write, so they change nothing.
db::Result<DeleteOutcome> delete_person_now(db::Db& db, std::uint32_t user_no, const std::vector<std::string>& device_keys,
                                            bool only_while_pending) {
  // One write-locking transaction: a transfer that starts, or an undo that lands, while we work
  // is seen here, and a failure leaves the fingerprint items queued as they were.
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  if (only_while_pending) {
    auto pending = exists(db, "SELECT EXISTS(SELECT 1 FROM pending_user_deletes WHERE user_no=?1)", user_no);
    if (!pending) return std::unexpected(pending.error());
    if (!*pending) return DeleteOutcome::Cancelled;
  }
  auto busy = exists(db, kTransferRunningSql, user_no);
  if (!busy) return std::unexpected(busy.error());
  if (*busy) return DeleteOutcome::Busy;
  auto present = exists(db, "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1)", user_no);
  if (!present) return std::unexpected(present.error());
  if (!*present) return DeleteOutcome::NotFound;
  // `running` and `reconcile_queued` items were ruled out by the Busy check, so this takes the
  // ones still waiting.
  if (auto r = db.run("UPDATE fingerprint_job_items SET state='cancelled',msg=?2,updated_at=?3 WHERE user_no=?1 AND "
                      "state IN ('queued','paused','review')",
                      user_no, kFingerprintCancelledText, db::utc_now_text());
      !r)
    return std::unexpected(r.error());

  // The identity must be read while it is current, as the step after next retires it.
  auto person = people::require_current_person_id(db, user_no);
  if (!person) return std::unexpected(person.error());
  if (auto s = devices::add_pending_clears_from_history(db, *person, user_no); !s) return std::unexpected(s.error());
  if (auto r = db.run("UPDATE person_identity SET retired_at=?2 WHERE id=?1", *person, db::utc_now_text()); !r)
    return std::unexpected(r.error());
  if (auto s = reject_open_requests(db, user_no); !s) return std::unexpected(s.error());
  if (auto s = unbind_accounts(db, user_no); !s) return std::unexpected(s.error());

  // Besides the places found in the history, each device key from the caller gets a clear, also
  // one the history does not mention. It is filed under the highest identity id of the position.
  auto newest = db.query_int("SELECT MAX(id) FROM person_identity WHERE user_no=?1", user_no);
  if (!newest) return std::unexpected(newest.error());
  if (*newest) {
    for (const std::string& key : device_keys) {
      if (auto r = devices::add_pending_clear(db, **newest, user_no, key); !r) return std::unexpected(r.error());
    }
  }
  if (auto s = remove_person_rows(db, user_no); !s) return std::unexpected(s.error());
  // Goes last, after the steps that look the person up by position; other connections see none of
  // this before the commit.
  auto removed = db.run("DELETE FROM users WHERE user_no=?1", user_no);
  if (!removed) return std::unexpected(removed.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return *removed == 1 ? DeleteOutcome::Deleted : DeleteOutcome::NotFound;
}

// Errors end here as a line on stderr, so the worker's loop goes on and tries again.
void run_due_deletions(db::Db& db, const std::function<void(std::uint32_t)>& before_delete) {
  if (auto s = due_pass(db, before_delete); !s)
    std::fputs(fmt::format(kPassFailedTemplate, s.error().display()).c_str(), stderr);
}

// The thread is detached and its loop has no end, so a second call would start a second loop
// beside it. It sleeps first and asks for a connection anew each round; a failed one is simply
// tried again a second later.
void start_pending_deletion_worker(db::Connect connect) {
  std::thread([connect = std::move(connect)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      auto db = connect();
      if (!db) continue;
      run_due_deletions(*db);
    }
  }).detach();
}

}  // namespace jobs
