/*
 * Moves a month's payroll through the statuses preview, approved and reopened, with the
 * `payroll_runs` table as the state the operations share. Calculating writes the snapshot text and
 * its hash into a preview, approving checks that preview for staleness before changing its status,
 * and reopening lets the next calculation start a new version. The account stored in `created_by`
 * links the first two steps, since approval compares it with the approving account. A separate
 * read lists who could act as reviewer.
 */
#include "payroll_runs/payroll_runs.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_kinds.h"
#include "auth/person_login.h"
#include "base/strings.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "payroll_runs/run_staleness.h"
#include "payroll_runs/trial_run.h"

namespace payroll_runs {
namespace {

constexpr std::string_view kNewestRunSql =
    "SELECT id,version,status FROM payroll_runs WHERE month=?1 ORDER BY version DESC LIMIT 1";
// Id and version stay, but `created_by` moves to the account that recalculates. If account 7
// calculates and account 9 recalculates, the preview counts as account 9's own, and account 7 may
// approve it under the ordinary rule.
constexpr std::string_view kOverwritePreviewSql =
    "UPDATE payroll_runs SET snapshot_json=?2,snapshot_sha256=?3,created_by=?4,created_at=?5 "
    "WHERE id=?1 AND status='preview'";
constexpr std::string_view kInsertRunSql =
    "INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by,created_at) "
    "VALUES(?1,?2,'preview',?3,?4,?5,?6)";
constexpr std::string_view kPreviewSql = "SELECT month,created_by FROM payroll_runs WHERE id=?1 AND status='preview'";
// Besides the role admin, membership in a group that grants `system` is enough here. The outer
// EXISTS always yields one row, 0 or 1, so an unknown or disabled account reads as 0.
constexpr std::string_view kMayApproveAloneSql =
    "SELECT EXISTS(SELECT 1 FROM auth_accounts a WHERE a.id=?1 AND a.enabled=1 AND (a.role='admin' OR EXISTS("
    "SELECT 1 FROM auth_account_groups ag JOIN auth_group_permissions gp ON gp.group_id=ag.group_id "
    "WHERE ag.account_id=a.id AND gp.permission='system')))";
using payroll::kMonthApprovedSql;
constexpr std::string_view kApproveSql =
    "UPDATE payroll_runs SET status='approved',approved_by=?2,approved_at=?3 WHERE id=?1 AND status='preview'";
constexpr std::string_view kApprovedMonthSql = "SELECT month FROM payroll_runs WHERE id=?1 AND status='approved'";
constexpr std::string_view kReopenSql =
    "UPDATE payroll_runs SET status='reopened',reopen_reason=?2 WHERE id=?1 AND status='approved'";
// The denial is tested per group: a group that grants `payroll` but denies `payroll.calculate`
// does not count, yet a second group granting it without the denial still qualifies the account.
// EXISTS keeps an account to one row however many of its groups match.
constexpr std::string_view kReviewersSql =
    "SELECT a.username,a.must_change_password FROM auth_accounts a WHERE a.enabled=1 AND (a.role='admin' OR EXISTS("
    "SELECT 1 FROM auth_account_groups ag JOIN auth_group_permissions gp ON gp.group_id=ag.group_id "
    "WHERE ag.account_id=a.id AND gp.permission='payroll' AND NOT EXISTS(SELECT 1 FROM auth_group_denied gd "
    "WHERE gd.group_id=ag.group_id AND gd.item='payroll.calculate'))) ORDER BY a.id";

constexpr std::string_view kAlreadyApprovedCalculateText = "此月份已有正式薪資版本；請由系統管理者重開後再試算";
constexpr std::string_view kNoPreviewText = "找不到待覆核薪資試算";
constexpr std::string_view kOwnRunText = "試算人不能自己覆核，須由另一位薪資管理者定稿";
constexpr std::string_view kStaleTemplate = "不能定稿：{}";
constexpr std::string_view kAlreadyApprovedApproveText = "此月份已有正式薪資版本；請由系統管理者重開後再定稿";
constexpr std::string_view kReasonTooShortText = "重開原因至少 5 個字";
constexpr std::string_view kNoApprovedText = "找不到已定稿薪資版本";
// Compared with `char_count`, not with the byte length: two Chinese characters take six bytes in
// UTF-8 and would pass a check on size().
constexpr std::size_t kMinReasonChars = 5;

constexpr std::string_view kCalculateAction = "payroll_calculate";
constexpr std::string_view kCalculateTarget = "month={};run={};version={};sha256={}";
constexpr std::string_view kApproveAction = "payroll_approve";
constexpr std::string_view kApproveTarget = "month={};run={}";
constexpr std::string_view kSelfApprovedSuffix = ";self_approved=true";
constexpr std::string_view kReopenAction = "payroll_reopen";
constexpr std::string_view kReopenTarget = "month={};run={};reason={}";

// An account approving its own computation: only an enabled administrator, and only where the
// organisation allows one person to do both. A failed read never allows it.
bool may_approve_alone(db::Db& db, std::int64_t actor) {
  if (!auth::read_single_admin_self_approve(db)) return false;
  auto allowed = db.query_int(kMayApproveAloneSql, actor);
  return allowed && allowed->value_or(0) == 1;
}

}  // namespace

// The trial runs before the stored versions are read, so its refusal comes ahead of the one for an
// approved month. The newest version alone decides the rest: a preview is overwritten, an approved
// one refuses, and a reopened one or none at all leads to an insert.
base::Outcome<CalculatedRun> calculate_payroll_run(db::Db& db, std::string_view month, std::int64_t actor) {
  auto snapshot = payroll_trial_run(db, month);
  if (!snapshot) return std::unexpected(snapshot.error());
  // The same string is hashed and stored, so `snapshot_sha256` can be checked against
  // `snapshot_json` byte for byte. Serializing separately for each would lose that guarantee.
  const std::string text = payroll_snapshot_text(*snapshot);
  CalculatedRun run{.sha256 = crypto::sha256_hex(text)};

  auto st = db.prepare(kNewestRunSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  const bool any = *row;
  const std::int64_t newest_id = any ? st->int64(0) : 0;
  const std::int64_t newest_version = any ? st->int64(1) : 0;
  const std::string newest_status = any ? st->text(2) : std::string();

  const std::string now = db::local_now_text();
  auth::AuditWord outcome = auth::AuditWord::preview;
  if (newest_status == "preview") {
    if (auto u = db.run(kOverwritePreviewSql, newest_id, text, run.sha256, actor, now); !u) return db::refused(u.error());
    run.id = newest_id;
    run.version = newest_version;
    outcome = auth::AuditWord::recalculated;
  } else if (newest_status == "approved") {
    return base::refuse(payroll::kMonthApproved, kAlreadyApprovedCalculateText);
  } else {
    // With no run yet the newest version is 0, so the first becomes 1; after version 2 was
    // reopened the next is 3.
    run.version = newest_version + 1;
    if (auto i = db.run(kInsertRunSql, month, run.version, text, run.sha256, actor, now); !i) return db::refused(i.error());
    // Must be read before the audit row is written: that insert on the same connection would
    // replace the last rowid.
    run.id = db.last_insert_rowid();
  }
  if (auto a = auth::write_audit(db, actor, kCalculateAction,
                                 fmt::format(kCalculateTarget, month, run.id, run.version, run.sha256), outcome);
      !a)
    return db::refused(a.error());
  // Needs the final run id, so it follows both the overwrite and the insert branch. A failure here
  // fails the whole calculation, although the run and its audit row are already written.
  if (auto k = keep_calculated_staleness(db, run.id, *snapshot); !k) return std::unexpected(k.error());
  return run;
}

// Checks go from the run itself to the month: the preview must exist, the actor must be entitled
// to approve it, a fresh staleness check must give no reasons, and the month must have no approved
// version. The status changes after all four, and the audit row follows. An approved or reopened
// run id is reported as not found, because the lookup accepts previews only.
base::Outcome<void> approve_payroll_run(db::Db& db, std::int64_t run_id, std::int64_t actor) {
  auto st = db.prepare(kPreviewSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(run_id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kNoPreviewText);
  const std::string month = st->text(0);
  const bool own = st->int64(1) == actor;
  if (own && !may_approve_alone(db, actor)) return base::refuse(base::RefusalKind::invalid_input, kOwnRunText);

  auto reasons = payroll_run_staleness(db, run_id);
  if (!reasons) return std::unexpected(reasons.error());
  // All reasons go into one message, so the user sees everything that has changed at once instead
  // of one cause per attempt.
  if (!reasons->empty()) {
    std::string joined;
    for (const std::string& r : *reasons) {
      if (!joined.empty()) joined += base::kClauseJoin;
      joined += r;
    }
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kStaleTemplate, joined));
  }
  // Asked by month, not by run id, because the approved version standing in the way would be
  // another row than this preview.
  auto approved = db.query_int(kMonthApprovedSql, month);
  if (!approved) return db::refused(approved.error());
  if (approved->value_or(0) == 1) return base::refuse(payroll::kMonthApproved, kAlreadyApprovedApproveText);

  if (auto u = db.run(kApproveSql, run_id, actor, db::local_now_text()); !u) return db::refused(u.error());
  std::string target = fmt::format(kApproveTarget, month, run_id);
  // An approval of one's own calculation is marked twice in the audit, by this suffix and by the
  // audit word, and so stays distinguishable from a review by a second person.
  if (own) target += kSelfApprovedSuffix;
  if (auto a = auth::write_audit(db, actor, kApproveAction, target,
                                 own ? auth::AuditWord::self_approved : auth::AuditWord::approved);
      !a)
    return db::refused(a.error());
  return {};
}

// The trimmed reason is what gets measured, stored and audited, so surrounding spaces neither help
// to reach the minimum nor end up in the row. Only the status and the reason change; snapshot,
// hash and approver remain as they were.
base::Outcome<void> reopen_payroll_run(db::Db& db, std::int64_t run_id, std::string_view reason, std::int64_t actor) {
  const std::string_view trimmed = base::trim_space(reason);
  if (base::char_count(trimmed) < kMinReasonChars) return base::refuse(base::RefusalKind::invalid_input, kReasonTooShortText);
  // Has to run before the update: the query matches approved rows only and would find nothing once
  // the status is `reopened`. The month is needed for the audit target.
  auto month = db.query_text(kApprovedMonthSql, run_id);
  if (!month) return db::refused(month.error());
  if (!*month) return base::refuse(base::RefusalKind::not_found, kNoApprovedText);
  if (auto u = db.run(kReopenSql, run_id, trimmed); !u) return db::refused(u.error());
  if (auto a = auth::write_audit(db, actor, kReopenAction, fmt::format(kReopenTarget, **month, run_id, trimmed),
                                 auth::AuditWord::reopened);
      !a)
    return db::refused(a.error());
  return {};
}

// An account falls into exactly one of the two results: a nonzero `must_change_password` puts its
// username in the list, otherwise it raises the count. The names come in order of account id.
base::Outcome<PayrollReviewers> read_payroll_reviewers(db::Db& db) {
  auto st = db.prepare(kReviewersSql);
  if (!st) return db::refused(st.error());
  PayrollReviewers out;
  while (true) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    if (st->int64(1) != 0) out.pending_password.push_back(st->text(0));
    else ++out.ready;
  }
  return out;
}

}  // namespace payroll_runs
