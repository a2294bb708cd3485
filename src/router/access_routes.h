// The route chain's entries of access time zones, door groups and the access overview: each hands
// its handler the database path, the form body or query text, and what the router read for it.
#pragma once

#include "router/request.h"

namespace router {

RouteResult time_zone_list(const HttpRequest& req, RequestContext& ctx);
RouteResult time_zone_save(const HttpRequest& req, RequestContext& ctx);
RouteResult access_group_save(const HttpRequest& req, RequestContext& ctx);
RouteResult access_group_add_device(const HttpRequest& req, RequestContext& ctx);
RouteResult access_group_delete(const HttpRequest& req, RequestContext& ctx);
RouteResult access_overview_route(const HttpRequest& req, RequestContext& ctx);
RouteResult access_rule_impact_route(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
