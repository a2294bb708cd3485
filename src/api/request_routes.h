// Console routes of attendance requests: filing leave, overtime and punch corrections, the
// approver's and the staff's reviews, and the overtime and correction lists of a date range.
// The filing and review routes answer 200 with their JSON text, refusals included.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/attendance/leave/create (`user_no`, `leave_type`, `duration_kind`, `start_date`,
// `end_date`, `part`, `start_time`, `end_time`, `reason`).
RouteResult file_leave_request(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/overtime/create (`user_no`, `work_date`, `start_time`, `end_time`, `reason`).
RouteResult file_overtime_request(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/correction/create (`user_no`, `work_date`, `punch_date`, `punch_time`,
// `kind`, `reason`).
RouteResult file_correction_request(const HttpRequest& req, RequestContext& ctx);

// POST /api/attendance/manager/review (`id`, `kind`, `decision`, `note`).
RouteResult review_request_as_approver(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/{leave,overtime,correction}/review (`id`, `decision`, `note`).
RouteResult review_leave_request(const HttpRequest& req, RequestContext& ctx);
RouteResult review_overtime_request(const HttpRequest& req, RequestContext& ctx);
RouteResult review_correction_request(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/overtime and /api/attendance/corrections (`from` and `to`, or `month`,
// or `date`): 400 with the message for a range or read that fails.
RouteResult list_overtime_requests(const HttpRequest& req, RequestContext& ctx);
RouteResult list_correction_requests(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
