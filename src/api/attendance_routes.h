// Console routes of attendance: the day's punches, the day board, the employee's own day and
// the request lists of a date range.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/leaves (`from` and `to`, or `month`, or `date`; the current attendance
// date without any): the leave requests overlapping the range.
RouteResult list_leave_requests(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance: the punch summary of today.
RouteResult read_daily_punches(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/day (`date`, `q`, `filter`, `page`, `sort`, `desc`): the day board of the whole staff;
// 200 also for a refusal, as `ok` false with no rows.
RouteResult read_day_board(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/self (`date`): the day board of the person linked to the account.
RouteResult read_own_day(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
