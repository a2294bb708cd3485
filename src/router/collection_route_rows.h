// The routes of event collection: its status, isolation candidates and isolation, the manual
// release of a held queue, the loss statistics and the idle-poll intervals.
#pragma once

#include "api/context.h"

namespace router {

api::RouteResult ingestion_status(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult isolation_candidates(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult queue_isolate(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult queue_resolve(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult loss_clear(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult collection_settings(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
