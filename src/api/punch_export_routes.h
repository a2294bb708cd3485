// Console handlers of the punch export page: the preview of a range's punch files and their
// download as one file or a ZIP, the settings with their save, the automatic export status, the
// export folder test and the manual write of a range into that folder.
#pragma once

#include "api/context.h"

namespace api {

// POST /api/punch-export/preview (JSON body: from, to, format, settings).
RouteResult preview_punch_files(const HttpRequest& req, RequestContext& ctx);

// GET (query) and POST (JSON body) /api/punch-export/download; audits a successful download.
RouteResult download_punch_files(const HttpRequest& req, RequestContext& ctx);

// GET /api/punch-export/settings: the stored settings, the older client's or the factory ones.
RouteResult read_punch_export_settings(const HttpRequest& req, RequestContext& ctx);

// POST /api/punch-export/settings (JSON body: format, software, auto); the folder is reserved to
// system administrators. Audits a successful save.
RouteResult save_punch_export_settings(const HttpRequest& req, RequestContext& ctx);

// GET /api/punch-export/status.
RouteResult read_punch_export_status(const HttpRequest& req, RequestContext& ctx);

// POST /api/punch-export/test-path (JSON body {dir}, else the form or query parameter dir).
RouteResult test_punch_export_folder(const HttpRequest& req, RequestContext& ctx);

// POST /api/punch-export/write-dir (JSON body: from, to, format, settings).
RouteResult write_punch_export_folder(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
