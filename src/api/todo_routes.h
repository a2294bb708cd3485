// Console routes of the to-do list: an account's decisions about one item.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/todos/snooze: key, days (1, 7 or 30) and an optional reason.
RouteResult snooze_todo_item(const HttpRequest& req, RequestContext& ctx);
// POST /api/todos/unsnooze: key.
RouteResult unsnooze_todo_item(const HttpRequest& req, RequestContext& ctx);
// POST /api/todos/dismiss: key; only warnings of the access and system areas.
RouteResult dismiss_todo_item(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
