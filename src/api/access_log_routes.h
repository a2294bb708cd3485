// Console handlers of the access log, its report, the explanation of refusals and the account's
// view preferences. They decide whose records the caller may see, turn the query into the log
// filter and shape the answers; the reads themselves are the access_log module's.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/access/log: one page of the records the caller may see.
RouteResult read_access_log_page(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/log/xlsx: the workbook of those records; audits a successful export.
RouteResult export_access_log(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/log/options (people): the choices of the log's filters, with every person, or
// with only their count when people=count; each answer carries its entity tag (ETag), and a
// request whose If-None-Match names the current one is answered 304 without a body.
RouteResult list_access_log_options(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/log/people (q, limit): the people picker's search among the people the caller
// may pick.
RouteResult search_access_log_people(const HttpRequest& req, RequestContext& ctx);

// GET /api/reports/access (from, to, device, q, origin, page) under the same account scope as
// the log.
RouteResult read_access_report(const HttpRequest& req, RequestContext& ctx);

// GET /api/access/why (id): explains a refusal the caller may see.
RouteResult explain_access_refusal(const HttpRequest& req, RequestContext& ctx);

// GET /api/prefs (key) and POST /api/prefs/save (key, value): the account's view preferences.
RouteResult read_view_pref(const HttpRequest& req, RequestContext& ctx);
RouteResult save_view_pref(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
