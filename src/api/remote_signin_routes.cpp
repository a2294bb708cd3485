#include "api/remote_signin_routes.h"

#include "auth/login.h"
#include "auth/remote_login.h"
#include "auth/sessions.h"
#include "auth/support.h"
#include "cloud/central_signing.h"
#include "cloud/cloud_build.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "http/params.h"

namespace api {
namespace {

// The policy the cloud pushed with its last heartbeat; the defaults without a readable state.
auth::RemoteLoginPolicy remote_policy(const std::string& db_path) {
  const auto state = cloud::load_cloud_state(db_path);
  if (!state) return auth::RemoteLoginPolicy{};
  const cloud::RemoteLoginPolicy& p = state->remote_login;
  return auth::RemoteLoginPolicy{p.code_minutes, p.code_attempts, p.remember_days, p.login_fail_limit,
                                 p.login_lock_minutes};
}

constexpr std::string_view kSupportFromBackOfficeText = "請從中央後台開啟遠端協助";
constexpr std::string_view kSupportConsumePath = "/api/v1/support/consume";
constexpr std::string_view kSupportOpenedPage =
    "<!doctype html><html lang=\"zh-Hant\"><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
    "content=\"0;url=/\"><title>遠端協助</title><p>遠端協助已開啟，<a href=\"/\">進入系統</a></p></html>";
constexpr std::string_view kNoStoreLine = "Cache-Control: no-store\r\n";

}  // namespace

api::RouteResult remote_login(const api::HttpRequest& req, api::RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string client = api::client_text(req, ctx);
  const auto outcome = auth::remote_password_login(*ctx.db, {*ctx.tunnel_host, client, req.header("cookie")},
                                                   remote_policy(ctx.db_path), http::query_value(form, "username"),
                                                   http::query_value(form, "password"));
  return api::Done{auth::write_login_outcome(ctx.write, outcome)};
}

api::RouteResult remote_login_code(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!ctx.tunnel_host)
    return api::Done{ctx.answer(http::kStatusNotFound, http::kContentJson, http::json_error(false, kNoSuchFeatureText))};
  const auto form = http::parse_query(req.body_text);
  const std::string client = api::client_text(req, ctx);
  const auto outcome = auth::verify_remote_login_code(*ctx.db, {*ctx.tunnel_host, client, req.header("cookie")},
                                                      remote_policy(ctx.db_path), http::query_value(form, "code"),
                                                      http::query_value(form, "remember") == "1");
  return api::Done{auth::write_login_outcome(ctx.write, outcome)};
}

api::RouteResult redeem_support_pass(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!ctx.remote() || ctx.remote_host->empty() ||
      req.header("origin") != cloud::central_backoffice_origin())
    return api::Done{ctx.answer(api::kStatusForbidden, http::kContentPlain, kSupportFromBackOfficeText)};
  const auto form = http::parse_query(req.body_text);
  const auto state = cloud::load_cloud_state(ctx.db_path);
  const auth::ConsumePass consume = [&state](std::string_view jti) -> base::Outcome<void> {
    if (!state) return base::refuse(base::RefusalKind::forbidden, auth::kSupportPassInvalidText);
    auto answer = cloud::cloud_post(cloud::cloud_base_url(), kSupportConsumePath, &*state,
                                    base::json::Object{{"nonce", jti}});
    if (!answer) return std::unexpected(answer.error());
    if (!cloud::answer_ok(*answer))
      return base::refuse(base::RefusalKind::forbidden, cloud::json_msg_or(*answer, auth::kSupportConsumeFailedText));
    return {};
  };
  auto login = auth::support_sign_in(
      *ctx.db,
      {http::query_value(form, "ticket"), req.header("host"), state && state->remote_enabled,
       state ? std::string_view(state->site_id) : std::string_view()},
      cloud::open_support_pass, consume);
  if (!login)
    return api::Done{ctx.answer(api::kStatusForbidden, http::kContentPlainUtf8, login.error().text, kNoStoreLine)};
  const std::string headers = "Set-Cookie: " + std::string(auth::kRemoteCookie) + "=" + login->token +
                              "; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=" +
                              std::to_string(login->session_seconds) + "\r\n" + std::string(kNoStoreLine) +
                              "Referrer-Policy: no-referrer\r\n";
  return api::Done{ctx.answer(http::kStatusOk, http::kContentHtml, kSupportOpenedPage, headers)};
}

}  // namespace api
