/*
 * Forwards event collection requests to the api handlers by database path; apart from the status,
 * which is passed no caller, they also get the principal.
 */
#include "router/collection_route_rows.h"

#include "api/collection_routes.h"

namespace router {
api::RouteResult ingestion_status(const api::HttpRequest&, api::RequestContext& ctx) { return api::ingestion_status_route(ctx.db_path); }

// A read that still depends on the caller: the principal is passed on, but nothing from the
// request is.
api::RouteResult isolation_candidates(const api::HttpRequest&, api::RequestContext& ctx) {
  return api::isolation_candidates_route(ctx.db_path, principal(ctx));
}

api::RouteResult queue_isolate(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::queue_isolate_route(ctx.db_path, req.body_text, principal(ctx));
}

api::RouteResult queue_resolve(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::queue_resolve_route(ctx.db_path, req.body_text, principal(ctx));
}

// The handler receives the body text as it arrived; no parsing or checking of it happens at this
// level.
api::RouteResult loss_clear(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::loss_clear_route(ctx.db_path, req.body_text, principal(ctx));
}

api::RouteResult collection_settings(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::collection_settings_route(ctx.db_path, req.body_text, principal(ctx));
}

}  // namespace router
