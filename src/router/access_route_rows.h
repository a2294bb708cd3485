// The route chain's entries of access time zones, door groups and the access overview: each hands
// its handler the database path, the form body or query text, and what the router read for it.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult time_zone_list(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult time_zone_save(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_group_save(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_group_add_device(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_group_delete(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_overview_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult access_rule_impact_route(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
