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
// One action ("add_group", "remove_group", "disable", "enable") on many accounts.
RouteResult update_accounts_in_batch(const HttpRequest& req, RequestContext& ctx);
RouteResult list_groups(const HttpRequest& req, RequestContext& ctx);
RouteResult save_group(const HttpRequest& req, RequestContext& ctx);
RouteResult delete_group(const HttpRequest& req, RequestContext& ctx);
RouteResult save_account(const HttpRequest& req, RequestContext& ctx);

// The signed-in principal with the module switches and what the console shows around them.
RouteResult read_signed_in_account(const HttpRequest& req, RequestContext& ctx);
RouteResult read_user_capacity(const HttpRequest& req, RequestContext& ctx);
RouteResult save_user_capacity(const HttpRequest& req, RequestContext& ctx);
// The usage scenario and its module switches (attendance, payroll, members).
RouteResult save_module_switches(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
