// Console routes of a person's login account. Every answer is JSON; a refusal is
// "400 Bad Request".
#pragma once

#include "api/context.h"

namespace api {

// GET /api/people/login (`user_no`): the person's login-account state.
RouteResult read_person_login(const HttpRequest& req, RequestContext& ctx);

// POST /api/people/login/save (`user_no`, `login`): a name creates, renames or re-enables the
// login, an empty one disables it; {"msg":…,"ok":true,"one_time_password":…|null}.
RouteResult save_person_login(const HttpRequest& req, RequestContext& ctx);

// POST /api/people/login/reset (`user_no`): a new one-time password, answered as the save is.
RouteResult reset_person_login_password(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
