// The entry of the route chain that the router serves itself: the console page.
#pragma once

#include "router/request.h"

namespace router {

RouteResult console_page_route(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
