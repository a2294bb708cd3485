// The route chain's entries of the access log, its report, the explanation of refusals and the
// account's view preferences: each hands the request to its handler in web/access_log_routes
// with the session and the connection that handler reads on.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult access_log_options(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_log_page(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_log_xlsx(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult reports_access(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_why(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult prefs_read(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult prefs_save(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
