#include "router/signin_routes.h"

#include "auth/login.h"
#include "db/settings.h"
#include "router/admission.h"
#include "web/json.h"
#include "web/params.h"

namespace router {
namespace {

constexpr std::string_view kSetupPurposeKey = "setup_purpose";
constexpr std::string_view kNoStoreLine = "Cache-Control: no-store\r\n";

// The purpose form value: nothing, "branch", "restore", or "standalone" for any other text.
std::string normalised_purpose(std::string_view value) {
  if (value.empty() || value == "branch" || value == "restore") return std::string(value);
  return "standalone";
}

// The common sign-in answer of the local login and the first setup.
RouteResult sign_in_answer(RequestContext& ctx, const std::expected<auth::SessionLogin, std::string>& login) {
  if (!login) return Done{ctx.answer(kStatusUnauthorized, web::kContentJson, web::json_error(false, login.error()))};
  return Done{ctx.answer(web::kStatusOk, web::kContentJson, web::json_error(true, kLoginOkText),
                         set_cookie_line(ctx, login->cookie))};
}

// Both reset steps need the cloud service to mail the code; without its state they stop here.
RouteResult reset_without_cloud(RequestContext& ctx) {
  web::json::Object o;
  o["msg"] = kResetNeedsCloudText;
  o["ok"] = false;
  return Done{ctx.answer(web::kStatusBadRequest, web::kContentJson, web::json::dump(web::json::Value(std::move(o))),
                         kNoStoreLine)};
}

}  // namespace

std::string client_text(const HttpRequest& req, const RequestContext& ctx) {
  if (ctx.tunnel_host) return web::ip_text(ctx.client_addr);
  if (ctx.forward_trusted)
    if (auto ip = web::parse_ip(req.header("x-forwarded-for"))) return web::ip_text(*ip);
  return web::ip_text(ctx.client_addr);
}

std::string set_cookie_line(const RequestContext& ctx, std::string_view cookie) {
  return "Set-Cookie: " + std::string(cookie) + (ctx.secure ? "; Secure" : "") + "\r\n";
}

// The code goes out through the cloud service; until this build can load its state, both steps
// answer as they do on a machine without it.
RouteResult reset_start(const HttpRequest&, RequestContext& ctx) { return reset_without_cloud(ctx); }

RouteResult reset_finish(const HttpRequest&, RequestContext& ctx) { return reset_without_cloud(ctx); }

RouteResult local_login(const HttpRequest& req, RequestContext& ctx) {
  if (ctx.tunnel_host) return Pass{};  // the remote login serves tunnel connections
  const auto form = web::parse_query(req.body_text);
  return sign_in_answer(ctx, auth::check_login_password(*ctx.db, web::query_value(form, "username"),
                                                        web::query_value(form, "password"), client_text(req, ctx)));
}

RouteResult first_setup(const HttpRequest& req, RequestContext& ctx) {
  // Only the machine itself, directly: not through the tunnel, not through any proxy (trusted or
  // not), and only while no account exists.
  const bool through_proxy = ctx.forwarded_headers || ctx.forward_trusted ||
                             (ctx.proxy && ctx.peer_addr == ctx.proxy->trusted_proxy);
  if (!ctx.needs_setup || ctx.remote() || through_proxy || !is_loopback_client(ctx))
    return Done{ctx.answer(kStatusForbidden, web::kContentJson, web::json_error(false, kSetupRefusedText))};
  const auto form = web::parse_query(req.body_text);
  const std::string purpose = normalised_purpose(web::query_value(form, "purpose"));
  if (purpose == "standalone" && web::query_value(form, "terms") != kTermsVersion)
    return Done{ctx.answer(web::kStatusBadRequest, web::kContentJson, web::json_error(false, kTermsNotAcceptedText))};
  auto login = auth::create_first_admin(*ctx.db, web::query_value(form, "username"), web::query_value(form, "password"),
                                        web::query_value(form, "email"));
  if (login && !purpose.empty()) (void)db::upsert_app_setting(*ctx.db, kSetupPurposeKey, purpose);
  return sign_in_answer(ctx, login);
}

}  // namespace router
