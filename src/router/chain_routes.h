// The entries of the route chain that the router serves itself: the console page, and the
// workbench configuration, whose capabilities follow the rules of other rows of the table.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult console_page_route(const api::HttpRequest& req, api::RequestContext& ctx);

// GET /api/attendance/workbench/config: the configuration with the four `capabilities`.
api::RouteResult read_workbench_config(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
