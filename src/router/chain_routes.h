// The entry of the route chain that the router serves itself: the console page.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult console_page_route(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
