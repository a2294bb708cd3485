// Signed-in routes under /api/auth/ that write their own answers: the own e-mail address,
// logout, and the administration of console accounts and account groups; and the principal
// view with the module switches.
#pragma once

#include "api/context.h"

namespace api {

RouteResult save_my_email(const HttpRequest& req, RequestContext& ctx);
RouteResult change_password(const HttpRequest& req, RequestContext& ctx);
RouteResult logout(const HttpRequest& req, RequestContext& ctx);
RouteResult list_accounts(const HttpRequest& req, RequestContext& ctx);
RouteResult batch_accounts(const HttpRequest& req, RequestContext& ctx);
RouteResult list_groups(const HttpRequest& req, RequestContext& ctx);
RouteResult save_group(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_group(const HttpRequest& req, RequestContext& ctx);
RouteResult save_account(const HttpRequest& req, RequestContext& ctx);

// The person login account routes, handed to the accounts module's own entry.
RouteResult person_login(const HttpRequest& req, RequestContext& ctx);

RouteResult auth_me(const HttpRequest& req, RequestContext& ctx);
RouteResult capacity_status(const HttpRequest& req, RequestContext& ctx);
RouteResult save_capacity(const HttpRequest& req, RequestContext& ctx);
RouteResult save_modules(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
