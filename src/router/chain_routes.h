// The entries of the route chain that the router serves itself: the console page, and the
// workbench configuration, whose capabilities follow the rules of other rows of the table.
#pragma once

#include <string_view>

#include "api/context.h"
#include "auth/principal.h"

namespace router {

api::RouteResult console_page_route(const api::HttpRequest& req, api::RequestContext& ctx);

// Whether the route table lets the principal make this request (its row's rule; false when no
// row serves it).
bool session_allows_route(const auth::AccountSession& s, std::string_view method, std::string_view path);

// GET /api/attendance/workbench/config: the configuration with the four `capabilities`.
api::RouteResult read_workbench_config(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
