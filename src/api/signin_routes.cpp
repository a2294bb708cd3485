#include "api/signin_routes.h"

#include <fmt/format.h>

#include <cstdio>

#include "auth/held_writes.h"
#include "auth/login.h"
#include "auth/person_login.h"
#include "cloud/cloud_state.h"
#include "db/damaged_file.h"
#include "db/settings.h"
#include "api/remote_signin_routes.h"
#include "base/json.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kSetupPurposeKey = "setup_purpose";
constexpr std::string_view kNoStoreLine = "Cache-Control: no-store\r\n";
constexpr const char* kSignInStorageLine = "登入無法寫入資料庫：{}\n";

// The purpose form value: nothing, "branch", "restore", or "standalone" for any other text.
std::string normalised_purpose(std::string_view value) {
  if (value.empty() || value == "branch" || value == "restore") return std::string(value);
  return "standalone";
}

// The common sign-in answer of the local login and the first setup. A database that cannot be
// written is no wrong password: it is answered as every other write that could not be stored.
// Written here, not by the row: the success sets the session cookie, a refusal is 401 whatever its kind.
api::RouteResult sign_in_answer(api::RequestContext& ctx, const base::Outcome<auth::SessionLogin>& login) {
  if (!login && login.error().kind == base::RefusalKind::storage) {
    std::fputs(fmt::format(kSignInStorageLine, login.error().text).c_str(), stderr);
    // A file found damaged (or moved) says so, and what to do, rather than that it is down a while.
    const std::string text = db::damage_of(ctx.db_path).value_or(std::string(http::kDatabaseDownText));
    return api::Done{ctx.answer(http::kStatusUnavailable, http::kContentJson, http::envelope(false, text))};
  }
  if (!login)
    return api::Done{ctx.answer(http::kStatusUnauthorized, http::kContentJson, http::envelope(false, login.error().text))};
  return api::Done{ctx.answer(http::kStatusOk, http::kContentJson, http::envelope(true, kLoginOkText),
                         api::set_cookie_line(ctx, login->cookie))};
}

// The reset answers have "msg" before "ok" and the texts as they are.
std::string reset_envelope(bool ok, std::string_view msg) {
  return http::envelope(ok, msg, http::MessageQuotes::kept, {}, http::EnvelopeOrder::msg_first);
}

// The answer of a refused reset step, by its code. Written here, not by the row: every reset
// answer carries its no-store line, and its status by the step's code.
api::RouteResult reset_refusal(api::RequestContext& ctx, const auth::ResetOutcome& r) {
  std::string_view status = http::kStatusUnavailable;
  std::string msg(auth::kResetUnavailableText);
  switch (r.code) {
    case auth::ResetCode::blocked:
      status = http::kStatusTooMany;
      msg = "嘗試次數過多，請於 " + std::to_string(r.minutes) + " 分鐘後再試";
      break;
    case auth::ResetCode::wrong_code:
      status = http::kStatusUnauthorized;
      msg = auth::kWrongCodeText;
      break;
    case auth::ResetCode::expired:
      status = http::kStatusUnauthorized;
      msg = auth::kResetCodeGoneText;
      break;
    case auth::ResetCode::refused:
      status = http::kStatusBadRequest;
      msg = r.text;
      break;
    default:
      break;
  }
  return api::Done{ctx.answer(status, http::kContentJson, reset_envelope(false, msg), kNoStoreLine)};
}

// The remote-login policy that the cloud pushed; a site without a cloud state mails no codes,
// so the defaults only shape the refusal.
auth::ResetPolicy reset_policy(const std::string& db_path) {
  const auto state = cloud::load_cloud_state(db_path);
  if (!state) return auth::ResetPolicy{};
  const cloud::RemoteLoginPolicy& p = state->remote_login;
  return auth::ResetPolicy{p.code_minutes, p.code_attempts, p.login_fail_limit, p.login_lock_minutes};
}

}  // namespace

api::RouteResult reset_start(const api::HttpRequest& req, api::RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto token = auth::start_password_reset(*ctx.db, http::query_value(form, "username"), api::client_text(req, ctx),
                                          reset_policy(ctx.db_path));
  if (!token) return reset_refusal(ctx, token.error());
  base::json::Object o;
  o["msg"] = auth::kResetCodeSentText;
  o["token"] = *token;
  return api::Done{ctx.answer(http::kStatusOk, http::kContentJson,
                              http::document_text(base::answer_with_ok(true, std::move(o))), kNoStoreLine)};
}

api::RouteResult reset_finish(const api::HttpRequest& req, api::RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const auto r = auth::finish_password_reset(*ctx.db, http::query_value(form, "token"), http::query_value(form, "code"),
                                             http::query_value(form, "password"), api::client_text(req, ctx),
                                             reset_policy(ctx.db_path));
  if (r.code != auth::ResetCode::done) return reset_refusal(ctx, r);
  return api::Done{ctx.answer(http::kStatusOk, http::kContentJson, reset_envelope(true, auth::kResetDoneText), kNoStoreLine)};
}

api::RouteResult local_login(const api::HttpRequest& req, api::RequestContext& ctx) {
  if (ctx.tunnel_host) return remote_login(req, ctx);
  const auto form = http::parse_query(req.body_text);
  const auto sign_in = [&] {
    return auth::check_login_password(*ctx.db, http::query_value(form, "username"), http::query_value(form, "password"),
                                      api::client_text(req, ctx));
  };
  auto login = sign_in();
  // The sign-in that found the file damaged: once more, its session held in memory meanwhile.
  if (!login && login.error().kind == base::RefusalKind::storage && auth::writes_held(*ctx.db)) login = sign_in();
  return sign_in_answer(ctx, login);
}

api::RouteResult first_setup(const api::HttpRequest& req, api::RequestContext& ctx) {
  // Only the machine itself, directly: not through the tunnel, not through any proxy (trusted or
  // not), and only while no account exists.
  const bool through_proxy = ctx.forwarded_headers || ctx.forward_trusted ||
                             (ctx.proxy && ctx.peer_addr == ctx.proxy->trusted_proxy);
  if (!ctx.needs_setup || ctx.remote() || through_proxy || !is_loopback_client(ctx))
    return base::Refusal{base::RefusalKind::forbidden, std::string(kSetupRefusedText)};
  const auto form = http::parse_query(req.body_text);
  const std::string purpose = normalised_purpose(http::query_value(form, "purpose"));
  if (purpose == "standalone" && http::query_value(form, "terms") != kTermsVersion)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(kTermsNotAcceptedText)};
  auto login = auth::create_first_admin(*ctx.db, http::query_value(form, "username"), http::query_value(form, "password"),
                                        http::query_value(form, "email"));
  if (login && !purpose.empty()) (void)db::upsert_app_setting(*ctx.db, kSetupPurposeKey, purpose);
  return sign_in_answer(ctx, login);
}

}  // namespace api
