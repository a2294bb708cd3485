// Console routes of the planning workbench. The reads take query members: the grid and the daily
// view. The changes (shift and plan versions, plan assignment, draft, publish, the compliance
// preview, shift confirmation) read their document from the form member `data` and each runs in
// one BEGIN IMMEDIATE transaction. Every refusal is 400 with the envelope body.
// The configuration read is served by the router, which knows the rules the capabilities follow.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/workbench/grid (`from`, `days`, `q`, `department`, `page`).
RouteResult read_workbench_grid(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/workbench/daily (`date`, `q`, `filter`, `page`, `department`): the day board.
RouteResult read_workbench_daily(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/shift and /plan (`data`: `payload`, `family`, `revision`).
RouteResult save_workbench_shift_version(const HttpRequest& req, RequestContext& ctx);
RouteResult save_workbench_plan_version(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/confirm (`data`: `user_no`, `date`, `index`, `source_revision`, `reason`).
RouteResult confirm_workbench_candidate(const HttpRequest& req, RequestContext& ctx);

// POST /api/attendance/workbench/assign (`data`: an assignment of a plan to people over dates).
RouteResult assign_workbench_plan(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/draft (`data`: a batch).
RouteResult save_workbench_draft(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/publish (`data`: a batch).
RouteResult publish_workbench_batch(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/compliance (`data`: a batch): the warnings a publish would give;
// always rolled back.
RouteResult preview_workbench_compliance(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/workbench/import-template (`month`): the roster workbook as Base64.
RouteResult download_roster_template(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/import-preview (`data`: month, workbook, review): the verdict on
// every row; writes nothing.
RouteResult preview_roster_import(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/import-apply (`data`: input, preview, reason): the previewed
// changes saved as drafts, once; the same request again answers the first answer.
RouteResult apply_roster_import(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
