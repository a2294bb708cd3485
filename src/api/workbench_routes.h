// Console routes of the planning workbench that change the schedule as batches of person-days:
// plan assignment, draft save, publish and the compliance preview. Each reads its document from the form member
// `data` and runs in one BEGIN IMMEDIATE transaction.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/attendance/workbench/assign (`data`: an assignment of a plan to people over dates).
RouteResult assign_workbench_plan(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/draft (`data`: a batch).
RouteResult save_workbench_draft(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/publish (`data`: a batch).
RouteResult publish_workbench_batch(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/workbench/compliance (`data`: a batch): the warnings a publish would give;
// always rolled back.
RouteResult preview_workbench_compliance(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
