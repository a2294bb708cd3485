// Console reads of attendance requests by who is asking: an employee's own requests, a manager's
// stage-1 queue and the attendance staff's company inbox. The route gate is their only guard; the person and the account come
// from the session, never from the query.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/self/requests: 403 without a linked person, 503 with the storage error's
// text when a read fails.
RouteResult list_own_requests(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/requests/inbox (`page`, `kind`, `stage`, `month`, `q`): 400 with the
// message when the month or a read fails.
RouteResult list_company_inbox(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/self/month (`month`): 403 without a linked person, 400 with the message.
RouteResult read_own_month(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/manager/queue (`page`, `kind`, `q`): 500 when a read fails.
RouteResult list_manager_queue(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/month (`month`, `q`, `page`) and /api/attendance/manager/month (the same,
// the people the account approves): 400 with the message on failure.
RouteResult read_month_report(const HttpRequest& req, RequestContext& ctx);
RouteResult read_team_month(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/month-matrix (`month`, `q`, `page`): 400 with the message on failure.
RouteResult read_month_grid(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/manager/day (`date`, the running attendance date when absent; `q`,
// `filter` "all" when absent, `page`): 400 with the message on failure.
RouteResult read_team_day(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
