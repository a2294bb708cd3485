// Console handlers of the holiday calendar: the list, save and delete of holiday dates with the
// attendance calendar, the direct write of the holiday table to card machines, and the national
// holidays of a year. Each answers "200 OK" with JSON.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/holidays: holiday dates, the attendance calendar and today's card-machine window.
RouteResult list_holidays(const HttpRequest& req, RequestContext& ctx);

// POST /api/holiday/save: `items` (one date a line, a tab before an optional name), `kind`,
// `sync_attendance`, `shift_id`.
RouteResult save_holidays(const HttpRequest& req, RequestContext& ctx);

// POST /api/holiday/delete: `dates` (comma-separated), `sync_attendance`.
RouteResult delete_holidays(const HttpRequest& req, RequestContext& ctx);

// POST /api/holiday/apply: today's holiday table to one card machine (`device`, with the
// preview's `preview_token`) or to all in current use.
RouteResult apply_holidays(const HttpRequest& req, RequestContext& ctx);

// GET /api/holiday/years: the number of holiday dates in each year from `from` to `to` (at most
// three years), so that the attendance pages can say which years have none.
RouteResult count_holiday_years(const HttpRequest& req, RequestContext& ctx);

// GET /api/holiday/national: the national holidays and make-up working days of `year`, online
// when `online` is "1".
RouteResult propose_national_holidays(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
