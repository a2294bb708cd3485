// The people file format and the import template of the people pages.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/people/export: the directory (as rows or a workbook) or a position range in the people
// file format, the file as Base64.
RouteResult export_people_file(const HttpRequest& req, RequestContext& ctx);
// GET /api/people/format
RouteResult show_people_format(const HttpRequest& req, RequestContext& ctx);
// POST /api/people/format/save: the JSON of a format, all six keys.
RouteResult save_people_format(const HttpRequest& req, RequestContext& ctx);
// GET /api/people/import/template: the empty workbook as Base64.
RouteResult download_people_import_template(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
