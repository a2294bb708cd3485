// The route chain's entries of the access log, its report, the explanation of refusals and the
// account's view preferences: each hands the request to its handler in web/access_log_routes
// with the session and the connection that handler reads on.
#pragma once

#include "router/request.h"

namespace router {

RouteResult access_log_options(const HttpRequest& req, RequestContext& ctx);
RouteResult access_log_page(const HttpRequest& req, RequestContext& ctx);
RouteResult access_log_xlsx(const HttpRequest& req, RequestContext& ctx);
RouteResult reports_access(const HttpRequest& req, RequestContext& ctx);
RouteResult access_why(const HttpRequest& req, RequestContext& ctx);
RouteResult prefs_read(const HttpRequest& req, RequestContext& ctx);
RouteResult prefs_save(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
