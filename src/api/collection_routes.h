// The console routes of event collection: its status, the receipts that may be isolated and
// their isolation, the manual release of a held queue, the loss statistics and the idle-poll
// intervals.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/ingestion
RouteResult read_ingestion_status(const HttpRequest& req, RequestContext& ctx);
// GET /api/ingestion/isolation-candidates
RouteResult list_isolation_candidates(const HttpRequest& req, RequestContext& ctx);
// POST /api/queue/isolate (field receipt_id)
RouteResult isolate_receipt(const HttpRequest& req, RequestContext& ctx);
// POST /api/queue/resolve (field device)
RouteResult release_held_queue(const HttpRequest& req, RequestContext& ctx);
// POST /api/devices/loss/clear (field device; empty clears all)
RouteResult clear_loss_statistics(const HttpRequest& req, RequestContext& ctx);
// GET /api/collection/settings: {"ok":true,"idle_poll_ms":…,"branch_idle_poll_ms":…,"has_branches":…}
RouteResult read_collection_settings(const HttpRequest& req, RequestContext& ctx);
// POST /api/collection/settings (fields idle_poll_ms and, optionally, branch_idle_poll_ms)
RouteResult save_collection_settings(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
