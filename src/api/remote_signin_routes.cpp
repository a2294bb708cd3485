#include "api/remote_signin_routes.h"

#include "auth/login.h"
#include "auth/remote_login.h"
#include "auth/sessions.h"
#include "auth/support.h"
#include "cloud/central_signing.h"
#include "cloud/cloud_build.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "base/json.h"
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

// The remote sign-in's own refusals.
constexpr std::string_view kRemoteBlockedHead = "外網登入嘗試次數過多，請於 ";
constexpr std::string_view kRemoteBlockedTail = " 分鐘後再試";
constexpr std::string_view kChallengeGone = "驗證碼已失效，請重新登入";
constexpr std::string_view kNoEmail = "此帳號沒有 Email。請先從內網登入，依畫面補上 Email。";
constexpr std::string_view kRemoteUnavailable = "暫時無法完成外網登入，請稍後再試";

base::Document refusal_body(std::string_view msg, bool restart_login) {
  return base::answer_with_ok(false, base::json::Object{{"msg", msg}, {"restart_login", restart_login}});
}

std::string cookie_line(std::string_view value) { return "Set-Cookie: " + std::string(value) + "\r\n"; }

}  // namespace

// Written here, not by a row's rule: each answer carries its own cookie lines and members.
base::IoStatus write_login_outcome(const http::WriteAll& write_all, const auth::LoginOutcome& outcome) {
  std::string_view status = http::kStatusOk;
  base::Document body;
  std::string headers;
  if (const auto* in = std::get_if<auth::SignedIn>(&outcome)) {
    body = base::answer_with_ok(true, base::json::Object{});
    headers = cookie_line(in->login.cookie + "; Secure") + cookie_line(auth::clear_challenge_cookie());
    if (in->device_cookie) headers += cookie_line(*in->device_cookie);
  } else if (const auto* code = std::get_if<auth::CodeRequired>(&outcome)) {
    body = base::answer_with_ok(false,
                                base::json::Object{{"code_required", true}, {"remember_days", code->remember_days}});
    headers = cookie_line(code->challenge_cookie);
  } else {
    const auto& r = std::get<auth::Refused>(outcome);
    switch (r.code) {
      case auth::LoginRefusal::wrong_credentials:
        status = http::kStatusUnauthorized;
        body = refusal_body(auth::kWrongCredentials, false);
        break;
      case auth::LoginRefusal::blocked:
        status = http::kStatusTooMany;
        body = refusal_body(
            std::string(kRemoteBlockedHead) + std::to_string(r.minutes) + std::string(kRemoteBlockedTail), true);
        headers = cookie_line(auth::clear_challenge_cookie());
        break;
      case auth::LoginRefusal::wrong_code:
        status = http::kStatusUnauthorized;
        body = refusal_body(auth::kWrongCodeText, false);
        break;
      case auth::LoginRefusal::challenge_gone:
        status = http::kStatusUnauthorized;
        body = refusal_body(kChallengeGone, true);
        headers = cookie_line(auth::clear_challenge_cookie());
        break;
      case auth::LoginRefusal::no_email:
        status = http::kStatusForbidden;
        body = refusal_body(kNoEmail, false);
        break;
      case auth::LoginRefusal::mail_failed:
        status = http::kStatusUnavailable;
        body = refusal_body(r.text, false);
        break;
      case auth::LoginRefusal::bad_request:
        status = http::kStatusBadRequest;
        body = refusal_body(r.text, false);
        break;
      case auth::LoginRefusal::unavailable:
        status = http::kStatusUnavailable;
        body = refusal_body(kRemoteUnavailable, false);
        break;
    }
  }
  return http::write_response(write_all, status, http::kContentJson, http::document_text(std::move(body)), headers);
}

api::RouteResult remote_login(const api::HttpRequest& req, api::RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string client = api::client_text(req, ctx);
  const auto outcome = auth::remote_password_login(*ctx.db, {*ctx.tunnel_host, client, req.header("cookie")},
                                                   remote_policy(ctx.db_path), http::query_value(form, "username"),
                                                   http::query_value(form, "password"));
  return api::Done{write_login_outcome(ctx.write, outcome)};
}

api::RouteResult remote_login_code(const api::HttpRequest& req, api::RequestContext& ctx) {
  // Off the tunnel the route is not there: answered before any form is read.
  if (!ctx.tunnel_host)
    return api::Done{ctx.answer(http::kStatusNotFound, http::kContentJson, http::envelope(false, kNoSuchFeatureText))};
  const auto form = http::parse_query(req.body_text);
  const std::string client = api::client_text(req, ctx);
  const auto outcome = auth::verify_remote_login_code(*ctx.db, {*ctx.tunnel_host, client, req.header("cookie")},
                                                      remote_policy(ctx.db_path), http::query_value(form, "code"),
                                                      http::query_value(form, "remember") == "1");
  return api::Done{write_login_outcome(ctx.write, outcome)};
}

api::RouteResult redeem_support_pass(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (!ctx.remote() || ctx.remote_host->empty() ||
      req.header("origin") != cloud::central_backoffice_origin())
    // A support pass is opened by a page, not the console: its refusals are plain text.
    return api::Done{ctx.answer(http::kStatusForbidden, http::kContentPlain, kSupportFromBackOfficeText)};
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
    return api::Done{ctx.answer(http::kStatusForbidden, http::kContentPlainUtf8, login.error().text, kNoStoreLine)};
  const std::string headers = "Set-Cookie: " + std::string(auth::kRemoteCookie) + "=" + login->token +
                              "; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=" +
                              std::to_string(login->session_seconds) + "\r\n" + std::string(kNoStoreLine) +
                              "Referrer-Policy: no-referrer\r\n";
  return api::Done{ctx.answer(http::kStatusOk, http::kContentHtml, kSupportOpenedPage, headers)};
}

}  // namespace api
