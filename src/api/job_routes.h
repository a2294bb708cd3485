// Console handlers of the apply jobs: a job for a person list, the retry of a job's failed items,
// the cancel of what has not been sent and the clean-up of finished jobs.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/jobs/create: `users` (comma-separated positions), `label`.
RouteResult create_apply_jobs(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/retry: `id`.
RouteResult retry_apply_job(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/cancel: `id`.
RouteResult cancel_apply_job(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/clear-terminal.
RouteResult clear_finished_jobs(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
