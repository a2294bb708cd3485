/*
 * Finds the session behind a request's cookie and decides whether the request may reach its route.
 * look_up_session must run before run_gate, which reads the session from ctx. A session is stored
 * only when a connection is open, so the later checks can use ctx.db. The first check that fails
 * writes the answer and ends the request.
 */
#include "router/gate.h"

#include "auth/audit.h"
#include "auth/group_admin.h"
#include "auth/route_rule.h"
#include "auth/secrets.h"
#include "auth/sessions.h"
#include "home/usage_profile.h"
#include "console/once_pages.h"
#include "router/dispatch.h"
#include "router/route_table.h"

namespace router {
namespace {

constexpr std::string_view kSupportTrailFailedText = "無法保存協助操作紀錄";

auth::ModuleSwitches switches_of(const home::UsageProfile& p) { return {p.attendance, p.payroll, p.members}; }

}  // namespace

// Local and remote requests use different cookie names, so a cookie of one is not taken for the
// other.
std::optional<std::string> session_token(const api::HttpRequest& req, const api::RequestContext& ctx) {
  return auth::read_session_cookie(req.header("cookie"), ctx.remote() ? auth::kRemoteCookie : auth::kLocalCookie);
}

bool carries_session_cookie(const api::HttpRequest& req, const api::RequestContext& ctx) {
  return session_token(req, ctx).has_value();
}

bool look_up_session(const api::HttpRequest& req, api::RequestContext& ctx) {
  // With no connection, a request without a cookie simply has no session, which counts as success;
  // one with a cookie cannot be looked up and returns false.
  if (!ctx.db) {
    ctx.session.reset();
    return !carries_session_cookie(req, ctx);
  }
  const home::UsageProfile profile = home::read_usage_profile(*ctx.db);
  auto found = auth::load_account_session(*ctx.db, req.header("cookie"), ctx.remote(), switches_of(profile));
  if (!found) return false;
  ctx.session = std::move(*found);
  return true;
}

api::StepEnd run_gate(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!ctx.session) {
    // Compares the whole target, so "/" gets the login page at 200 but "/?a=1" gets the 401
    // refusal.
    if (req.target == "/") return ctx.answer(http::kStatusOk, http::kContentHtml, console::login_page());
    return write_refusal(ctx, http::kStatusUnauthorized, kSignInFirstText);
  }
  const auth::AccountSession& p = ctx.session->principal;
  // What no route serves is answered "not found" later; the rules are those of the route's row.
  const Route* row = find_route(req);

  // From outside only a support session may reach these areas, and only when the customer allows
  // it; a setting that cannot be read counts as not allowed.
  if (ctx.remote() && row && !row->limits.lan_only.empty()) {
    // Negative ids are support sessions: id 5 is refused without reading the setting, id -1
    // depends on it.
    const auto lan = p.id < 0 ? auth::support_lan_enabled(*ctx.db) : db::Result<bool>(false);
    if (!(lan && *lan)) return write_refusal(ctx, http::kStatusForbidden, row->limits.lan_only);
  }

  // The row must be stored before a support request goes on, so a failed write refuses it.
  // Requests refused by the LAN check above leave no such row.
  if (p.id < 0 && !(row && row->limits.off_support_trail)) {
    if (!auth::write_audit(*ctx.db, p.id, "support_request", req.path, auth::AuditWord::started))
      return write_refusal(ctx, http::kStatusUnavailable, kSupportTrailFailedText);
  }

  // Comes before the unknown-route exit, so a POST to an unknown path with a wrong token gets 403,
  // not "not found".
  if (req.method == "POST" && !auth::tokens_equal(p.csrf, req.header("x-csrf-token")))
    return write_refusal(ctx, http::kStatusForbidden, kCsrfFailedText);

  if (!row) return std::nullopt;

  const home::UsageProfile profile = home::read_usage_profile(*ctx.db);
  // Refused only when both rules say no. The audit row is best effort here: the refusal stands
  // even if it cannot be written.
  if (!auth::session_allows(p, req.method, row->rule) &&
      !auth::allowed_without_attendance(profile.attendance, p, req.method, row->rule)) {
    (void)auth::write_audit(*ctx.db, p.id, "permission_denied", api::path_of(req.target), auth::AuditWord::denied);
    return write_refusal(ctx, http::kStatusForbidden,
                         p.must_change_password ? kChangePasswordFirstText : auth::kNeedsAdmin);
  }

  // Checked last, so a caller without permission gets the permission refusal even when the module
  // is closed.
  if (auto closed = home::module_refusal(profile, row->limits.module))
    return write_refusal(ctx, http::kStatusForbidden, *closed);
  return std::nullopt;
}

}  // namespace router
