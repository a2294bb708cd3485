// Console routes of the attendance policy page and the web punch: reading and saving the whole
// policy in one transaction, sending a test notice to the webhook, and an employee's punch from
// a phone.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/policy.
RouteResult read_attendance_policy(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/policy: every group the form carries is stored, or nothing.
RouteResult save_attendance_policy_form(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/notify/test (`webhook_url`, else the stored URL).
RouteResult send_attendance_test_notice(const HttpRequest& req, RequestContext& ctx);
// POST /api/self/punch (`kind`, `lat`, `lng`, `accuracy`): the person linked to the account.
RouteResult punch_from_phone(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
