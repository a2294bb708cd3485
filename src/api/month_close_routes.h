// Console routes of the month check: the month's exceptions and the employee's own, the
// acknowledgement of one exception, the month close with its gate, its history, the checked
// snapshot download and the reopen.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/month-exceptions (`month`).
RouteResult list_month_exceptions(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/self/exceptions (`month`): the linked person's open days.
RouteResult list_own_exceptions(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/period-close (`month`): the close versions of the month.
RouteResult read_period_close_status(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/period-close/snapshot (`id`): the stored snapshot once its hash checks.
RouteResult download_close_snapshot(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/exception/ack (`user_no`, `date`, `kind`, `fingerprint`, `reason`).
RouteResult acknowledge_exception(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/period-close (`month`, `acknowledged`).
RouteResult close_attendance_period(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/period-close/reopen (`id`, `reason`): accounts with `system` only.
RouteResult reopen_attendance_period(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
