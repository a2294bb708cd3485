// Console handlers of the manual punch export: the preview of a range's punch files and their
// download as one file or a ZIP, both with the saved settings or the request's own layout.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/punch-export/preview (JSON body: from, to, format, settings).
RouteResult preview_punch_files(const HttpRequest& req, RequestContext& ctx);

// GET (query) and POST (JSON body) /api/punch-export/download; audits a successful download.
RouteResult download_punch_files(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
