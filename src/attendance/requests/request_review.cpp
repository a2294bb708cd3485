/*
 * Turns a reviewer's decision into a changed request row, a journal row, an audit row and a
 * RequestOutcome. Both routes look the kind up in one table, whose function pointer applies a
 * final decision; they differ in who may decide, in the stage they accept and in the wording of
 * audit and notice. An error can come after some of the rows are already written, so the caller
 * has to roll back on any error. The outcome only describes the follow-up work; nothing is sent or
 * exported here.
 */
#include "attendance/requests/request_review.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "attendance/requests/approval.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/requests/request_decisions.h"
#include "auth/audit.h"
#include "base/strings.h"

namespace attendance {
namespace {

constexpr std::string_view kPunchDateSql = "SELECT punch_date FROM attendance_corrections WHERE id=?1";
constexpr std::string_view kPendingPersonSql = "SELECT user_no FROM {} WHERE id=?1 AND status='pending'";
constexpr std::string_view kReviewerPersonSql = "SELECT user_no FROM auth_account_people WHERE account_id=?1";
// The conditions on status and stage let the move happen once: a request already decided or
// forwarded matches no row, and review_as_approver turns the count of zero into a refusal.
constexpr std::string_view kToStageTwoSql = "UPDATE {} SET stage=2 WHERE id=?1 AND status='pending' AND stage=1";

constexpr std::string_view kManagerAuditAction = "attendance_manager_review";
constexpr std::string_view kManagerAuditTarget = "kind={};id={};reviewer={};stage={}";
constexpr std::string_view kFinalStage = "final";
constexpr std::string_view kStageOneToTwo = "1→2";
constexpr std::string_view kFinalEvent = "{}_review";
constexpr std::string_view kFinalTitle = "{}申請審核結果";
constexpr std::string_view kForwardEvent = "{}_manager_review";
constexpr std::string_view kForwardTitle = "{}申請主管覆核完成";
constexpr std::string_view kManagerNoticeText = "{}申請 #{} 已由主管 {} {}";
constexpr std::string_view kApproveVerb = "核准";
constexpr std::string_view kRejectVerb = "退回";
constexpr std::string_view kForwardVerb = "核准並送交考勤人員最後審核";
constexpr std::string_view kForwardedText = "已核准，送交考勤人員最後審核";
constexpr std::string_view kApprovedText = "已核准";
constexpr std::string_view kRejectedText = "已退回";

constexpr std::string_view kStaffNoticeText = "{}申請 #{} 已由 {} {}";
constexpr std::string_view kStaffAuditTarget = "id={};reviewer={}";
constexpr std::string_view kSelfApprovedMark = ";self_approved=1";
constexpr std::string_view kSelfApprovedOutcome = "{};self_approved";
constexpr std::string_view kSelfApprovedSentence = "（系統管理者處理本人申請，已留存稽核紀錄）";

constexpr std::size_t kLeaveRejectMinChars = 2;
constexpr std::size_t kRejectMinChars = 3;

// What differs between the three kinds.
struct KindRules {
  std::string_view kind;
  std::string_view label;
  std::string_view bad_id_text;
  // Applies a final decision. The arguments are request id, decision, reviewer's account and note;
  // the two integers and the two texts share their types, so a swapped pair would still compile.
  base::Outcome<void> (*decide)(db::Db&, std::int64_t, std::string_view, std::int64_t, std::string_view);
  std::string_view staff_action;
  std::string_view staff_title;
  std::string_view approved_text;
  std::string_view rejected_text;
};

// Filled by position, so each entry must follow the field order of KindRules; swapped texts would
// compile and show up in the wrong place. A new kind also needs its table in
// request_table_of_kind, or review_as_approver refuses it.
constexpr KindRules kKinds[] = {
    {"leave", "請假", kBadLeaveIdText, decide_leave_request, "attendance_leave_review",
     "請假申請審核結果", "請假已核准；請假額度與薪資尚未計算", "請假申請已退回"},
    {"overtime", "加班", kBadOvertimeIdText, decide_overtime_request,
     "attendance_overtime_review", "加班申請審核結果", "加班時段已核准；未自動計算加班費",
     "加班申請已退回"},
    {"correction", "補登", kBadCorrectionIdText, decide_correction_request,
     "attendance_correction_review", "補登打卡審核結果", "補登已核准，已納入出勤核對",
     "補登申請已退回"},
};

// The pointer leads into the constant table and stays valid for the whole run. It is null for an
// unknown kind, so callers check it before use.
const KindRules* rules_of(std::string_view kind) {
  const auto* found = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindRules& k) { return k.kind == kind; });
  return found == std::end(kKinds) ? nullptr : found;
}


// The correction's punch date, read for an approval so that the export can be told after commit.
base::Outcome<std::optional<std::string>> approved_punch_date(db::Db& db, const ReviewInput& in) {
  // The outer Outcome reports a failed read, the inner optional whether there is a date at all: a
  // rejected correction or an approved leave gives none, without a query.
  if (in.kind != "correction" || in.decision != kApproved) return std::nullopt;
  auto date = db.query_text(kPunchDateSql, in.id);
  if (!date) return db::refused(date.error());
  return *date;
}

// A failed audit write fails the review, so a decision is not reported as done without its audit
// row.
base::Outcome<void> audit(db::Db& db, std::int64_t account, std::string_view action, const std::string& target,
                          const auth::AuditOutcome& outcome) {
  if (auto a = auth::write_audit(db, account, action, target, outcome); !a) return db::refused(a.error());
  return {};
}

std::string notice_text(std::string_view label, std::int64_t id, std::string_view user, std::string_view verb) {
  return fmt::format(kManagerNoticeText, label, id, user, verb);
}

}  // namespace

std::string_view staff_bad_id_text(std::string_view kind) {
  const KindRules* k = rules_of(kind);
  return k ? k->bad_id_text : kBadRequestIdText;
}

base::Outcome<RequestOutcome> review_as_approver(db::Db& db, const ReviewInput& in,
                                                 const Reviewer& reviewer) {
  auto punch_date = approved_punch_date(db, in);
  if (!punch_date) return std::unexpected(punch_date.error());
  if (in.id < 1) return base::refuse(base::RefusalKind::invalid_input, kBadRequestIdText);
  if (in.decision == kRejected) {
    // The note is counted in characters after trimming: " ok " counts as 2, enough to reject a
    // leave but refused for overtime, where the text then names 3 as the minimum.
    const std::size_t need = in.kind == "leave" ? kLeaveRejectMinChars : kRejectMinChars;
    if (base::char_count(base::trim_space(in.note)) < need) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kRejectNoteTooShortText, need));
  }
  const KindRules* k = rules_of(in.kind);
  // Table names reach SQL only from the fixed map of kinds.
  auto table = request_table_of_kind(in.kind);
  if (!k || !table) return base::refuse(base::RefusalKind::invalid_input, kBadRequestKindText);
  auto person = db.query_int(fmt::format(kPendingPersonSql, *table), in.id);
  if (!person) return db::refused(person.error());
  // The outer result was the read itself; an empty inner value means no pending row has this id.
  // An unknown id and a request already decided get the same answer.
  if (!*person) return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
  const std::int64_t user_no = **person;

  auto approvers = approvers_of_person(db, static_cast<std::uint32_t>(user_no));
  if (!approvers) return db::refused(approvers.error());
  if (std::find(approvers->begin(), approvers->end(), reviewer.account) == approvers->end())
    return base::refuse(base::RefusalKind::invalid_input, kNotYourTeamText);
  auto own = db.query_int(kReviewerPersonSql, reviewer.account);
  if (!own) return db::refused(own.error());
  // Being listed among one's own approvers does not help: the request's person is compared with
  // the account's person. An account tied to no person has no value here and passes.
  if (*own && **own == user_no) return base::refuse(base::RefusalKind::invalid_input, kOwnRequestAsApproverText);

  auto state = load_request_state(db, in.kind, in.id);
  if (!state) return std::unexpected(state.error());
  if (state->status != "pending") return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
  // A forwarded request keeps the status pending, so the status check alone would let an approver
  // decide it a second time; from stage 2 on it is left to review_as_staff.
  if (state->stage > 1) return base::refuse(base::RefusalKind::invalid_input, kAwaitingStaffText);

  // Under two levels only an approval is forwarded. A rejection is final at once, and with one
  // level both decisions are.
  const bool forward = read_approval_levels(db) == 2 && in.decision == kApproved;
  if (forward) {
    // This branch does not go through k->decide, so the note's upper limit and the guard on the
    // request's days are applied here, before the row moves.
    if (base::char_count(base::trim_space(in.note)) > kMaxReviewNoteChars) return base::refuse(base::RefusalKind::invalid_input, kReviewNoteTooLongText);
    if (auto open = guard_pending_request_days(db, in.kind, in.id); !open) return std::unexpected(open.error());
    auto moved = db.run(fmt::format(kToStageTwoSql, *table), in.id);
    if (!moved) return db::refused(moved.error());
    if (*moved == 0) return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
    if (auto j = insert_request_approval(db, in.kind, in.id, 1, kApproved, reviewer.account, false, in.note); !j)
      return std::unexpected(j.error());
  } else {
    if (auto d = k->decide(db, in.id, in.decision, reviewer.account, in.note); !d) return std::unexpected(d.error());
    // Uses the stage loaded before the decision, so the journal shows where the request stood when
    // it was decided.
    if (auto j = insert_request_approval(db, in.kind, in.id, state->stage, in.decision, reviewer.account, false,
                                         in.note);
        !j)
      return std::unexpected(j.error());
  }
  // A forwarded approval gives, for example, "kind=overtime;id=42;reviewer=u1;stage=1→2"; a
  // rejection of the same request ends in "stage=final".
  const std::string target =
      fmt::format(kManagerAuditTarget, in.kind, in.id, reviewer.username, forward ? kStageOneToTwo : kFinalStage);
  if (auto a = audit(db, reviewer.account, kManagerAuditAction, target, auth::AuditOutcome::detail(in.decision)); !a)
    return std::unexpected(a.error());

  RequestOutcome out;
  if (forward) {
    out.message = kForwardedText;
    out.notice = {fmt::format(kForwardEvent, in.kind), fmt::format(kForwardTitle, k->label),
                  notice_text(k->label, in.id, reviewer.username, kForwardVerb)};
  } else {
    const bool approved = in.decision == kApproved;
    out.message = approved ? kApprovedText : kRejectedText;
    out.notice = {fmt::format(kFinalEvent, in.kind), fmt::format(kFinalTitle, k->label),
                  notice_text(k->label, in.id, reviewer.username, approved ? kApproveVerb : kRejectVerb)};
    // Set in the final branch alone: a forwarded correction is not approved yet, and its date is
    // read again when the staff approve it. After a rejection the value is empty.
    out.punch_export_date = std::move(*punch_date);
  }
  return out;
}

base::Outcome<RequestOutcome> review_as_staff(db::Db& db, const ReviewInput& in, const Reviewer& reviewer,
                                              bool self_approved) {
  const KindRules* k = rules_of(in.kind);
  if (!k) return base::refuse(base::RefusalKind::invalid_input, kBadRequestKindText);
  // Loaded before k->decide for the journal row below. The stage is not restricted, so staff can
  // decide a request that no approver has seen.
  auto state = load_request_state(db, in.kind, in.id);
  if (!state) return std::unexpected(state.error());
  auto punch_date = approved_punch_date(db, in);
  if (!punch_date) return std::unexpected(punch_date.error());
  if (auto d = k->decide(db, in.id, in.decision, reviewer.account, in.note); !d) return std::unexpected(d.error());
  // The flag is true for the staff route and false for the approver route, which tells the two
  // apart at the same stage.
  if (auto j = insert_request_approval(db, in.kind, in.id, state->stage, in.decision, reviewer.account, true, in.note);
      !j)
    return std::unexpected(j.error());
  std::string target = fmt::format(kStaffAuditTarget, in.id, reviewer.username);
  std::string outcome = in.decision;
  // The mark goes into the audit target ("id=7;reviewer=u1;self_approved=1"), the audit outcome
  // and the answer's message; the notice reads as for any other review.
  if (self_approved) {
    target += kSelfApprovedMark;
    outcome = fmt::format(kSelfApprovedOutcome, in.decision);
  }
  if (auto a = audit(db, reviewer.account, k->staff_action, target, auth::AuditOutcome::detail(outcome)); !a)
    return std::unexpected(a.error());

  const bool approved = in.decision == kApproved;
  std::string msg(approved ? k->approved_text : k->rejected_text);
  if (self_approved) msg += kSelfApprovedSentence;
  RequestOutcome out;
  out.message = std::move(msg);
  out.notice = {fmt::format(kFinalEvent, in.kind), std::string(k->staff_title),
                fmt::format(kStaffNoticeText, k->label, in.id, reviewer.username, approved ? kApproveVerb : kRejectVerb)};
  out.punch_export_date = std::move(*punch_date);
  return out;
}

}  // namespace attendance
