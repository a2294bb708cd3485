// Console routes of attendance: the request lists of a date range.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/leaves (`from` and `to`, or `month`, or `date`; the current attendance
// date without any): the leave requests overlapping the range.
RouteResult list_leave_requests(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
