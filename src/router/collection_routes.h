// The routes of event collection: its status, isolation candidates and isolation, the manual
// release of a held queue, the loss statistics and the idle-poll intervals.
#pragma once

#include "router/request.h"

namespace router {

RouteResult ingestion_status(const HttpRequest& req, RequestContext& ctx);
RouteResult isolation_candidates(const HttpRequest& req, RequestContext& ctx);
RouteResult queue_isolate(const HttpRequest& req, RequestContext& ctx);
RouteResult queue_resolve(const HttpRequest& req, RequestContext& ctx);
RouteResult loss_clear(const HttpRequest& req, RequestContext& ctx);
RouteResult collection_settings(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
