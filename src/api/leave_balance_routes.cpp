/*
 * Serves leave balances for one person, the signed-in employee or the company, and stores
 * entitlements, the annual-leave mode and bulk grants. Reads go straight to `attendance` and
 * return its answer or refusal. The three writes share in_transaction, which keeps the change and
 * its audit row together: either both are committed or neither is. Fields that do not parse are
 * mostly replaced by a fallback here, and the `attendance` functions receive that value.
 */
#include "api/leave_balance_routes.h"

#include <limits>

#include <fmt/format.h>

#include "attendance/leave/leave_balances.h"
#include "auth/account_texts.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "platform/clock.h"

namespace api {
namespace {

using auth::kNotLinkedText;
constexpr std::string_view kBalanceAuditAction = "attendance_leave_balance_save";
constexpr std::string_view kBalanceAuditTarget = "user={};year={};kind={};days={};carry={}";
constexpr std::string_view kGrantAuditAction = "attendance_leave_auto_annual";
// An empty `user_no` in the record means the grant was not limited to one person, as in
// "year=2025;mode=;overwrite=true;sick_personal=false;user_no=".
constexpr std::string_view kGrantAuditTarget = "year={};mode={};overwrite={};sick_personal={};user_no={}";
constexpr std::string_view kModeAuditAction = "attendance_annual_leave_mode_save";
constexpr std::string_view kModeAuditTarget = "mode={}";

// Reads 64 bits first and then checks the range, so 2147483648 gives none instead of wrapping to a
// negative number in the cast.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  const auto v = base::parse_i64(text);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// A missing, unreadable or out-of-range year falls back to the current year of the local clock. A
// year that does parse is passed on unchanged, however unlikely it is.
std::int32_t year_or_current(const http::ParamMap& m) {
  if (const auto y = parse_i32(http::query_value(m, "year"))) return *y;
  return platform::local_now().year;
}

// The shortest decimal form of a figure, as the audit trail records it (7, 0.5).
std::string shortest(double d) { return base::json::dump(base::json::shortest(d)); }

// Runs `change` in one BEGIN IMMEDIATE: its JSON answer after commit, or 400 with nothing kept.
template <class Change>
RouteResult in_transaction(RequestContext& ctx, Change&& change) {
  // Taking the write lock at the start lets `change` read and then write without another writer
  // getting in between.
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  base::Outcome<RouteResult> done = change(*ctx.db);
  // Returning before the commit is what discards the writes, so `change` must report each failure
  // as an error and not as a finished answer.
  if (!done) return done.error();
  // The answer already exists at this point but is released only once the commit has succeeded, so
  // the caller is not told of a save that was lost.
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return std::move(*done);
}

}  // namespace

RouteResult read_leave_balances(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  // An unreadable number is passed on as 0, and person_leave_balances decides what to answer for
  // it.
  const std::uint32_t user_no = base::parse_u32(http::query_value(query, "user_no")).value_or(0);
  auto answer = attendance::person_leave_balances(*ctx.db, user_no, year_or_current(query));
  if (!answer) return answer.error();
  return std::move(*answer);
}

RouteResult read_own_leave_balances(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::int32_t year = year_or_current(query);
  // The person comes from the signed-in account and a `user_no` in the query is not read, which
  // keeps employees to their own balances. An account linked to nobody is refused.
  const std::optional<std::uint32_t> user_no = principal(ctx).user_no;
  if (!user_no) return refused(kNotLinkedText);
  auto answer = attendance::person_leave_balances(*ctx.db, *user_no, year);
  if (!answer) return answer.error();
  return std::move(*answer);
}

RouteResult save_leave_balance_entry(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::uint32_t user_no = base::parse_u32(http::query_value(form, "user_no")).value_or(0);
  const std::int32_t year = parse_i32(http::query_value(form, "year")).value_or(0);
  const std::string kind(http::query_value(form, "leave_type"));
  // Missing or unreadable days become -1 and not 0, so they stay distinct from a typed 0, which is
  // a figure of its own.
  const double entitled = base::parse_real(http::query_value(form, "entitled_days")).value_or(-1);
  const double carry = base::parse_real(http::query_value(form, "carry_days")).value_or(-1);
  // The balance functions take a plain number, so a missing actor is passed as 0; the audit row
  // gets the optional value itself.
  const std::int64_t actor = ctx.actor().value_or(0);
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<RouteResult> {
    if (auto s = attendance::save_leave_balance(db, user_no, year, kind, entitled, carry, actor); !s)
      return std::unexpected(s.error());
    // Unlike a best-effort audit, a failure here is returned as an error, which makes
    // in_transaction drop the balance that was just saved.
    if (auto a = auth::write_audit(
            db, ctx.actor(), kBalanceAuditAction,
            fmt::format(kBalanceAuditTarget, user_no, year, kind, shortest(entitled), shortest(carry)),
            auth::AuditWord::saved);
        !a)
      return db::refused(a.error());
    return base::said(attendance::kBalanceSavedText);
  });
}

RouteResult save_annual_leave_mode_setting(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string mode(http::query_value(form, "mode"));
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<RouteResult> {
    auto stored = attendance::save_annual_leave_mode(db, mode);
    if (!stored) return std::unexpected(stored.error());
    // Both the audit row and the answer use the mode that the save returned, not the text from the
    // form, so they agree with what was stored.
    if (auto a = auth::write_audit(db, ctx.actor(), kModeAuditAction, fmt::format(kModeAuditTarget, *stored),
                                   auth::AuditWord::ok);
        !a)
      return db::refused(a.error());
    return base::answer_with_ok(true,
                                base::json::ordered({{"mode", *stored}, {"msg", attendance::kAnnualModeSavedText}}));
  });
}

RouteResult grant_annual_leave(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::int32_t year = year_or_current(form);
  const bool overwrite = http::query_value(form, "overwrite") == "1";
  const bool sick_personal = http::query_value(form, "include_sick_personal") == "1";
  const std::string mode(http::query_value(form, "mode"));
  const std::optional<std::uint32_t> user_no = base::parse_u32(http::query_value(form, "user_no"));
  const std::int64_t actor = ctx.actor().value_or(0);
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<RouteResult> {
    // The mode becomes the company's setting only when the grant is for everybody and a mode was
    // sent. With `user_no` 12 and a mode, that mode is used for person 12's grant and the company
    // setting stays as it was.
    if (!user_no && !base::trim_ascii(mode).empty())
      if (auto stored = attendance::save_annual_leave_mode(db, mode); !stored) return std::unexpected(stored.error());
    // Runs after the mode was stored and in the same transaction, so a refused grant takes the new
    // company mode back with it.
    auto answer = attendance::auto_grant_annual_leave(db, year, overwrite, sick_personal, mode, actor, user_no);
    if (!answer) return std::unexpected(answer.error());
    const std::string target = fmt::format(kGrantAuditTarget, year, mode, overwrite, sick_personal,
                                           user_no ? std::to_string(*user_no) : std::string());
    if (auto a = auth::write_audit(db, ctx.actor(), kGrantAuditAction, target, auth::AuditWord::saved); !a)
      return db::refused(a.error());
    return std::move(*answer);
  });
}

RouteResult read_company_leave_balances(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  auto answer = attendance::company_leave_balances(*ctx.db, year_or_current(query), http::query_value(query, "q"),
                                                   http::query_value(query, "mode"));
  if (!answer) return answer.error();
  return std::move(*answer);
}

}  // namespace api
