// Console handlers of the apply jobs and sync views: the people sync overview, a job for a person list, the retry of a job's failed items,
// the cancel of what has not been sent and the clean-up of finished jobs.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/sync: every person's card-machine sync state and the tally per card machine; with
// `users` (comma-separated positions, 1 to 5000) only those people's states.
RouteResult read_people_sync_overview(const HttpRequest& req, RequestContext& ctx);

// GET /api/sync/people (page): the sync page's page of the people not yet synced.
RouteResult read_sync_waiting_people(const HttpRequest& req, RequestContext& ctx);

// GET /api/sync/tally: the sync page's counts per card machine and of the people not synced.
RouteResult read_sync_tally(const HttpRequest& req, RequestContext& ctx);

// GET /api/apply/status: per card machine in use what waits to be written, and the job to follow.
RouteResult read_apply_status(const HttpRequest& req, RequestContext& ctx);

// GET /api/jobs: the jobs that need attention and the 20 newest.
RouteResult list_apply_jobs(const HttpRequest& req, RequestContext& ctx);

// GET /api/apply/run?job=: one job's progress per card machine.
RouteResult read_apply_job_progress(const HttpRequest& req, RequestContext& ctx);

// GET /api/jobs/items?id=: every item of one job.
RouteResult list_job_items(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/reconcile: `id`, `user_no`, `device`; reads the card machine, writes nothing to it.
RouteResult recheck_apply_item(const HttpRequest& req, RequestContext& ctx);

// POST /api/apply/reconcile: `job`, `device`; settles the job's review items on that card machine
// by reading it only.
RouteResult handle_apply_reconcile(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/create: `users` (comma-separated positions), `label`.
RouteResult create_apply_jobs(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/retry: `id`.
RouteResult retry_apply_job(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/cancel: `id`.
RouteResult cancel_apply_job(const HttpRequest& req, RequestContext& ctx);

// POST /api/jobs/clear-terminal.
RouteResult clear_finished_jobs(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
