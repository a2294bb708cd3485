/*
 * Runs the cloud backup card's actions against the backup module. The three POST handlers end in
 * audited, which writes the row and then turns the outcome into a sentence or a refusal; the
 * status read bypasses it. Fetching is the one action that needs the open connection for its own
 * work, the others take the database path.
 */
#include "api/cloud_backup_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "backup_restore/cloud_backup.h"
#include "http/answers.h"
#include "http/params.h"

namespace api {
namespace {

constexpr auto kFetchedTemplate =
    FMT_STRING("已下載到這台，還原點 #{}；要用這份資料請在「安全還原點」按「完整還原」");

// One audit row per POST; a row that cannot be written never changes the answer.
RouteResult audited(RequestContext& ctx, std::string_view action, const std::string& target,
                           const base::Outcome<std::string>& result) {
  // Without an open connection the row is skipped and the outcome is still answered.
  if (ctx.db)
    (void)auth::write_audit(*ctx.db, ctx.actor(), action, target,
                            result ? auth::AuditWord::ok : auth::AuditWord::failed);
  if (result) return base::said(*result);
  return result.error();
}

}  // namespace

RouteResult show_cloud_backup(const HttpRequest&, RequestContext& ctx) {
  return backup_restore::cloud_backup_status(ctx.db_path);
}

RouteResult save_cloud_backup_settings(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const bool on = http::query_value(form, "enabled") == "1";
  const std::uint32_t keep = http::uint_param(form, "keep");
  auto result = backup_restore::cloud_backup_settings(ctx.db_path, on, keep, principal(ctx).username);
  // The switch picks the action name: enabled=1 with keep=7 records cloud_backup_on with target
  // keep=7.
  return audited(ctx, on ? "cloud_backup_on" : "cloud_backup_off", "keep=" + std::to_string(keep), result);
}

RouteResult upload_cloud_backup(const HttpRequest&, RequestContext& ctx) {
  return audited(ctx, "cloud_backup_upload", "", backup_restore::upload_cloud_backup_now(ctx.db_path));
}

RouteResult fetch_cloud_backup(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string day(http::query_value(form, "day"));
  // Starts as a refusal, so that without a connection the answer is a failed read.
  base::Outcome<std::string> result = base::refuse(base::RefusalKind::storage, http::kReadFailedText);
  if (ctx.db) {
    auto id = backup_restore::cloud_backup_fetch(*ctx.db, ctx.db_path, day);
    // The id fills the template: 12 reads as #12.
    result = id ? base::Outcome<std::string>(fmt::format(kFetchedTemplate, *id)) : std::unexpected(id.error());
  }
  return audited(ctx, "cloud_backup_fetch", "day=" + day, result);
}

}  // namespace api
