// Console routes of the backup page: the restore points, the manual backup, their download and
// upload, the daily backup's settings, and the wizard's test of a backup folder.
#pragma once

#include "api/context.h"

namespace api {

// GET /api/legacy/backups: the restore points with the site's figures.
RouteResult list_backups(const HttpRequest& req, RequestContext& ctx);
// POST /api/legacy/backups/create: a verified manual backup, catalogued.
RouteResult create_manual_backup(const HttpRequest& req, RequestContext& ctx);
// GET /api/legacy/backups/download?id=: the catalogued file, once it is proven usable.
RouteResult download_backup(const HttpRequest& req, RequestContext& ctx);
// The audit row the upload writes once the backup is kept; it writes its own answer, and the
// router writes no row after it.
inline constexpr std::string_view kBackupImportAction = "database_backup_import";
// POST /api/legacy/backups/import: the raw body is an outside backup, kept as a restore point.
RouteResult import_backup(const HttpRequest& req, RequestContext& ctx);
// GET /api/backups/schedule: the daily backup's settings and latest run.
RouteResult read_backup_schedule(const HttpRequest& req, RequestContext& ctx);
// POST /api/backups/schedule: stores the settings, then answers the same document as the GET.
RouteResult save_backup_schedule(const HttpRequest& req, RequestContext& ctx);
// POST /api/setup-wizard/backup-test: whether a folder can hold backups.
RouteResult test_backup_folder(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
