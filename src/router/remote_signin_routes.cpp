/*
 * Handles the two steps of signing in through the tunnel: a user name with a password, and a login
 * code. Each step parses the form, gathers the tunnel host, client text and cookie, loads the
 * policy and lets the auth module decide. The outcome is written straight to the connection
 * through ctx.write, so the routes return Done rather than a response to be sent.
 */
#include "router/remote_signin_routes.h"

#include "auth/login.h"
#include "auth/remote_login.h"
#include "cloud/cloud_state.h"
#include "http/params.h"

namespace router {
namespace {

// The policy the cloud pushed with its last heartbeat; the defaults without a readable state.
auth::RemoteLoginPolicy remote_policy(const std::string& db_path) {
  // Loaded again on each call, so a changed policy applies from the next sign-in request without a
  // restart.
  const auto state = cloud::load_cloud_state(db_path);
  if (!state) return auth::RemoteLoginPolicy{};
  const cloud::RemoteLoginPolicy& p = state->remote_login;
  // The values are matched by position between two separate types, so their order here must follow
  // the fields of the auth type.
  return auth::RemoteLoginPolicy{p.code_minutes, p.code_attempts, p.remember_days, p.login_fail_limit,
                                 p.login_lock_minutes};
}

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
  // This must come before the tunnel host is dereferenced below; without one the route answers
  // 404.
  if (!ctx.tunnel_host)
    return api::Done{ctx.answer(http::kStatusNotFound, http::kContentJson, http::json_error(false, kNoSuchFeatureText))};
  const auto form = http::parse_query(req.body_text);
  const std::string client = api::client_text(req, ctx);
  const auto outcome = auth::verify_remote_login_code(*ctx.db, {*ctx.tunnel_host, client, req.header("cookie")},
                                                      remote_policy(ctx.db_path), http::query_value(form, "code"),
                                                      http::query_value(form, "remember") == "1");
  return api::Done{auth::write_login_outcome(ctx.write, outcome)};
}

}  // namespace router
