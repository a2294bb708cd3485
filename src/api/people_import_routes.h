// Console routes of the people import: an uploaded file turned into a people table, the preview
// and the apply of such a table, and the older client's people file read from its folder as one.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/people/import/preview (body: the table as CSV text; query: "mode=update",
// "fill=clear" or "fill=empty"): "200 OK" with the preview document, ok true or false. A table
// whose header sets access needs `access` too, refused before the table is read further.
RouteResult preview_people_import(const HttpRequest& req, RequestContext& ctx);

// GET /api/people/import/default-usr: the older client's Default.usr as a people table,
// "text/csv; charset=utf-8"; "400 Bad Request" with the message when it cannot be read or
// converted.
RouteResult read_default_usr(const HttpRequest& req, RequestContext& ctx);
// POST /api/people/import/convert?name=: the uploaded file as Base64 text, turned into the import
// table with its notes.
RouteResult convert_people_file(const HttpRequest& req, RequestContext& ctx);
// POST /api/people/import/apply (body and query as for the preview): "200 OK" with ok true and
// the summary, or "400 Bad Request" with ok false and the refusal. Runs under the exclusive
// request lock.
RouteResult apply_people_import(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
