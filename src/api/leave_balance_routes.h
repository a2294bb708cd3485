// Console routes of leave balances: one person's balances (also the employee's own), saving one
// entitlement, the company's annual-leave mode, the bulk annual-leave grant and the company
// leave report.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/attendance/leave-balances (`user_no`, `year`).
RouteResult read_leave_balances(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/self/leave-balances (`year`): the person linked to the account.
RouteResult read_own_leave_balances(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/leave-balances (`user_no`, `year`, `leave_type`, `entitled_days`, `carry_days`).
RouteResult save_leave_balance_entry(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/leave-balances/mode (`mode`).
RouteResult save_annual_leave_mode_setting(const HttpRequest& req, RequestContext& ctx);
// POST /api/attendance/leave-balances/auto-annual (`year`, `overwrite`, `include_sick_personal`,
// `mode`, `user_no`).
RouteResult grant_annual_leave(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/leave-balances/company (`year`, `q`, `mode`).
RouteResult read_company_leave_balances(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
