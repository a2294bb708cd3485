#include "router/gate.h"

#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "auth/secrets.h"
#include "auth/sessions.h"
#include "home/usage_profile.h"
#include "console/once_pages.h"
#include "router/route_table.h"

namespace router {
namespace {

constexpr std::string_view kSupportTrailFailedText = "無法保存協助操作紀錄";

struct LanOnlyPath {
  std::string_view path;
  std::string_view message;
};
constexpr LanOnlyPath LAN_ONLY_PATHS[] = {
    {"/api/notify/settings", "通知設定只能在內網操作"}, {"/api/lan", "這項設定只能在內網操作"},
    {"/api/lan/save", "這項設定只能在內網操作"},         {"/api/lan/regenerate", "這項設定只能在內網操作"},
    {"/api/local-port", "這項設定只能在內網操作"},       {"/api/local-port/save", "這項設定只能在內網操作"},
};

auth::ModuleSwitches switches_of(const home::UsageProfile& p) { return {p.attendance, p.payroll, p.members}; }

api::Outcome refuse(const api::RequestContext& ctx, std::string_view status, std::string_view message) {
  return ctx.answer(status, http::kContentJson, http::json_error(false, message));
}

}  // namespace

bool look_up_session(const api::HttpRequest& req, api::RequestContext& ctx) {
  const home::UsageProfile profile = home::read_usage_profile(*ctx.db);
  auto found = auth::load_account_session(*ctx.db, req.header("cookie"), ctx.remote(), switches_of(profile));
  if (!found) return false;
  ctx.session = std::move(*found);
  return true;
}

api::Outcome run_gate(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!ctx.session) {
    if (req.target == "/") return ctx.answer(http::kStatusOk, http::kContentHtml, console::login_page());
    return refuse(ctx, api::kStatusUnauthorized, kSignInFirstText);
  }
  const auth::AccountSession& p = ctx.session->principal;

  if (ctx.remote()) {
    // Remote-support sessions may be allowed these areas by the customer; until their LAN
    // setting can be read here, every remote principal stays out of them.
    for (const auto& lan : LAN_ONLY_PATHS)
      if (req.path == lan.path) return refuse(ctx, api::kStatusForbidden, lan.message);
  }

  if (p.id < 0 && req.path != "/api/auth/me") {
    if (!auth::write_audit(*ctx.db, p.id, "support_request", req.path, "started"))
      return refuse(ctx, http::kStatusUnavailable, kSupportTrailFailedText);
  }

  if (req.method == "POST" && !auth::tokens_equal(p.csrf, req.header("x-csrf-token")))
    return refuse(ctx, api::kStatusForbidden, kCsrfFailedText);

  // What no route serves is answered "not found"; the permission and module checks are for the
  // routes that exist.
  if (!route_exists(req)) return std::nullopt;

  if (!auth::session_allows_route(p, req.method, req.target)) {
    const home::UsageProfile profile = home::read_usage_profile(*ctx.db);
    if (!auth::legacy_import_allowed_without_attendance(profile.attendance, p.permissions, req.method, req.target)) {
      (void)auth::write_audit(*ctx.db, p.id, "permission_denied", api::path_of(req.target), "denied");
      return refuse(ctx, api::kStatusForbidden, p.must_change_password ? kChangePasswordFirstText : kNeedsAdminText);
    }
  }

  if (auto closed = home::module_gate_for_path(home::read_usage_profile(*ctx.db), req.target))
    return refuse(ctx, api::kStatusForbidden, *closed);
  return std::nullopt;
}

}  // namespace router
