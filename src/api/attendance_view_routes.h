// Console reads of attendance requests by who is asking: an employee's own requests, a manager's
// stage-1 queue and the attendance staff's company inbox. The route gate is their only guard; the person and the account come
// from the session, never from the query.
#pragma once

#include <span>
#include <string_view>

#include "api/context.h"
#include "attendance/leave_lists.h"
#include "attendance/list_order.h"
#include "http/params.h"

namespace api {

// The order a list's header asks for: `sort` when it is one of `keys`, reversed by `desc=1`.
attendance::ListOrder list_order_param(const http::ParamMap& query, std::span<const std::string_view> keys);

// The range fields of a request list's query, trimmed.
attendance::RequestListQuery request_list_query(const http::ParamMap& query);

// GET /api/attendance/self/requests: 403 without a linked person, 503 with the storage error's
// text when a read fails.
RouteResult list_own_requests(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/requests/inbox (`page`, `kind`, `stage`, `month`, `q`, `sort`, `desc`): 400 with the
// message when the month or a read fails.
RouteResult list_company_inbox(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/self/month (`month`): 403 without a linked person, 400 with the message.
RouteResult read_own_month(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/manager/queue (`page`, `kind`, `q`): 500 when a read fails.
RouteResult list_manager_queue(const HttpRequest& req, RequestContext& ctx);

// GET /api/attendance/month (`month`, `q`, `page`, `sort`, `desc`) and /api/attendance/manager/month (the same,
// the people the account approves): 400 with the message on failure.
RouteResult read_month_report(const HttpRequest& req, RequestContext& ctx);
RouteResult read_team_month(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/month-matrix (`month`, `q`, `page`, and the report's `sort`, `desc`): 400
// with the message on failure.
RouteResult read_month_grid(const HttpRequest& req, RequestContext& ctx);
// GET /api/attendance/manager/day (`date`, the running attendance date when absent; `q`,
// `filter` "all" when absent, `page`, `sort`, `desc`): 400 with the message on failure.
RouteResult read_team_day(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
