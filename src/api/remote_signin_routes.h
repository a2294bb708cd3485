// The sign-in routes of requests that came through the tunnel: the remote password and code
// steps, and the redemption of a vendor remote-support pass.
#pragma once

#include "api/context.h"
#include "auth/login.h"
#include "http/answers.h"

namespace api {

inline constexpr std::string_view kNoSuchFeatureText = "沒有這個功能";

// POST /api/auth/login through the tunnel (the password login hands it on).
api::RouteResult remote_login(const api::HttpRequest& req, api::RequestContext& ctx);
// POST /api/auth/login-code: the mailed code; 404 off the tunnel.
api::RouteResult remote_login_code(const api::HttpRequest& req, api::RequestContext& ctx);
// POST /api/auth/support: a vendor support pass from the central back-office.
api::RouteResult redeem_support_pass(const api::HttpRequest& req, api::RequestContext& ctx);

// Writes the whole HTTP answer of a sign-in outcome ("application/json", members ascending).
base::IoStatus write_login_outcome(const http::WriteAll& write_all, const auth::LoginOutcome& outcome);

}  // namespace api
