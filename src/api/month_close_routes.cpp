/*
 * Serves the month check: reading exceptions and close versions, and three changes that each leave
 * an audit row. Reads go through answer_of, which turns a view or its refusal into a route result.
 * Acknowledging and reopening run through audited, which ties the change and its audit row to one
 * transaction. Closing has its own sequence of prepare, audit and commit, because the close
 * carries its own commit step and its id is needed in the answer.
 */
#include "api/month_close_routes.h"

#include <fmt/format.h>

#include "attendance/close/exception_views.h"
#include "attendance/close/month_close_gate.h"
#include "attendance/close/month_close_history.h"
#include "auth/account_texts.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"

namespace api {
namespace {

using auth::kNotLinkedText;
constexpr std::string_view kAckAuditAction = "attendance_exception_ack";
constexpr std::string_view kAckAuditTarget = "user_no={};date={};kind={};reason={}";
constexpr std::string_view kCloseAuditAction = "attendance_period_close";
constexpr std::string_view kCloseAuditTarget = "month={};close_id={}";
constexpr std::string_view kReopenAuditAction = "attendance_period_reopen";
constexpr std::string_view kReopenAuditTarget = "close_id={};reason={}";

// Views come in two shapes: a std::string is wrapped by base::document, any other type is returned
// as it is. The choice is made at compile time, so a new view type must itself convert to
// RouteResult.
template <class View>
RouteResult answer_of(const base::Outcome<View>& v) {
  if (!v) return v.error();
  if constexpr (std::is_same_v<View, std::string>)
    return base::document(*v);
  else
    return *v;
}

// Runs `change` and the audit row in one BEGIN IMMEDIATE; nothing is kept of a refusal.
template <class Change>
RouteResult audited(RequestContext& ctx, std::string_view action, const auth::AuditOutcome& outcome, Change&& change,
                    std::string_view answer) {
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  // The change runs before the audit write because the text it returns is the audit row's target,
  // which may hold values known only afterwards. Every return above the commit abandons the
  // transaction, so a failed audit write also undoes the change.
  base::Outcome<std::string> target = change(*ctx.db);
  if (!target) return target.error();
  if (auto a = auth::write_audit(*ctx.db, ctx.actor(), action, *target, outcome); !a)
    return db::refused(a.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::said(answer);
}

}  // namespace

RouteResult list_month_exceptions(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  return answer_of(attendance::month_exceptions_view(*ctx.db, http::query_value(query, "month"), nullptr, ctx.connect));
}

RouteResult list_own_exceptions(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::optional<std::uint32_t> user_no = principal(ctx).user_no;
  // The person is taken from the signed-in account, not from the query, so a user_no in the
  // address has no effect. An account linked to nobody is refused.
  if (!user_no) return refused(kNotLinkedText);
  return answer_of(attendance::own_exceptions_view(*ctx.db, *user_no, http::query_value(query, "month")));
}

RouteResult read_period_close_status(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  return answer_of(attendance::period_close_status(*ctx.db, http::query_value(query, "month")));
}

RouteResult download_close_snapshot(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  // A missing or unreadable id becomes 0 and is left for verify_close_snapshot to judge.
  const std::int64_t id = base::parse_i64(http::query_value(query, "id")).value_or(0);
  return answer_of(attendance::verify_close_snapshot(*ctx.db, id));
}

RouteResult acknowledge_exception(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::uint32_t user_no = base::parse_u32(http::query_value(form, "user_no")).value_or(0);
  const std::string date(http::query_value(form, "date"));
  const std::string kind(http::query_value(form, "kind"));
  const std::string fingerprint(http::query_value(form, "fingerprint"));
  const std::string reason(http::query_value(form, "reason"));
  return audited(
      ctx, kAckAuditAction, auth::AuditWord::acked,
      [&](db::Db& db) -> base::Outcome<std::string> {
        if (auto a = attendance::ack_exception(db, user_no, date, kind, fingerprint, reason, ctx.actor().value_or(0)); !a)
          return std::unexpected(a.error());
        // The audit text carries the trimmed reason, while ack_exception above receives it as
        // sent: "  sick " is logged as reason=sick.
        return fmt::format(kAckAuditTarget, user_no, date, kind, base::trim_space(reason));
      },
      attendance::kAckSavedText);
}

RouteResult close_attendance_period(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string month(http::query_value(form, "month"));
  // Only an exact match with kAcknowledgedValue counts; an absent field or other text means not
  // acknowledged.
  const bool acknowledged = http::query_value(form, "acknowledged") == attendance::kAcknowledgedValue;
  auto closed = attendance::close_month_with_checks(*ctx.db, month, ctx.actor().value_or(0), acknowledged);
  if (!closed) return closed.error();
  // Written between the checks and commit_close, since the target needs the new close id. If the
  // row can't be written, the handler returns before commit_close is reached.
  if (auto a = auth::write_audit(*ctx.db, ctx.actor(), kCloseAuditAction,
                                 fmt::format(kCloseAuditTarget, month, closed->id), auth::AuditWord::closed);
      !a)
    return db::refused(a.error()).error();
  if (auto c = attendance::commit_close(*closed); !c) return c.error();
  return attendance::close_done_answer(closed->id, month);
}

RouteResult reopen_attendance_period(const HttpRequest& req, RequestContext& ctx) {
  // Tested before the form is read, so an account without `system` gets this refusal whatever id
  // it sends.
  if (!holds(ctx, "system")) return refused(attendance::kReopenNeedsSystemText);
  const auto form = http::parse_query(req.body_text);
  const std::int64_t id = base::parse_i64(http::query_value(form, "id")).value_or(0);
  const std::string reason(http::query_value(form, "reason"));
  return audited(
      ctx, kReopenAuditAction, auth::AuditWord::reopened,
      [&](db::Db& db) -> base::Outcome<std::string> {
        if (auto r = attendance::reopen_attendance_month(db, id, ctx.actor().value_or(0), reason); !r)
          return std::unexpected(r.error());
        return fmt::format(kReopenAuditTarget, id, reason);
      },
      attendance::kReopenedText);
}

}  // namespace api
