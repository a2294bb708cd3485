// The console routes of the fingerprint page: the template vault, capture and dispatch jobs with
// their items, cancel and reconcile, and the direct copy between two card machines.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/fingerprint/vault
RouteResult list_fingerprint_vault(const HttpRequest& req, RequestContext& ctx);
// GET /api/fingerprint/batch/jobs
RouteResult list_fingerprint_jobs(const HttpRequest& req, RequestContext& ctx);
// GET /api/fingerprint/batch/items (`id`, `offset`, `limit`)
RouteResult list_fingerprint_job_items(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/capture (`source`, `users`)
RouteResult capture_fingerprints(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/batch/preflight (`users`, `targets`)
RouteResult preflight_fingerprint_batch(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/batch/create (`users`, `targets`)
RouteResult create_fingerprint_batch(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/batch/reconcile (`id`)
RouteResult reconcile_fingerprint_batch(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/batch/cancel (`id`)
RouteResult cancel_fingerprint_batch(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/vault/delete (`user_no`)
RouteResult delete_vault_template(const HttpRequest& req, RequestContext& ctx);
// POST /api/fingerprint/copy (`source_device`, `target_device`, `source_user`, `target_user`)
RouteResult copy_fingerprints(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
