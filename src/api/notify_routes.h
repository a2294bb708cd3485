// Console routes of the notification settings: the view, the save and the test send.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/notify
RouteResult show_notify_settings(const HttpRequest& req, RequestContext& ctx);
// POST /api/notify/settings: enabled, off, extra, recipients, admins.
RouteResult save_notify_settings(const HttpRequest& req, RequestContext& ctx);
// POST /api/notify/test
RouteResult send_notify_test(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
