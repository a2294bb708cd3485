#include "api/backup_routes.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "api/backup_upload.h"
#include "auth/audit.h"
#include "backup_restore/backup_catalogue.h"
#include "backup_restore/backups.h"
#include "backup_restore/scheduled_backup.h"
#include "base/parse.h"
#include "http/backup_download.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kManualLabel = "手動建立的安全備份";
constexpr auto kManualMadeText = "已建立並驗證手動安全備份 #{}。";
constexpr std::string_view kBadBackupIdText = "備份編號無效";
// The button the list's row holds is 「完整還原」: the message names that one.
constexpr auto kImportedText =
    "外部備份已載入並通過 SQLite 完整性檢查，還原點 #{}。目前資料沒有變更；請在清單確認後，再明確選擇「完整還原」。";
constexpr std::string_view kFolderWritableText = "備份資料夾可寫入；測試暫存檔已移除";
constexpr auto kBackupTarget = "backup={}";

// The answer of a route that writes its own, outside the common exit: the upload writes its own
// audit row, and no result row follows it.
Done answered(const RequestContext& ctx, std::string_view status, bool ok, std::string_view text) {
  return Done{ctx.answer(status, http::kContentJson, http::envelope(ok, text))};
}

// A retention count as sent: unsigned decimal with at most one leading "+", 0 when missing or
// malformed. Counts beyond 32 bits stay out of range instead of wrapping to a small one.
std::uint32_t retention_param(const http::ParamMap& form, std::string_view name) {
  const auto n = base::parse_u64(http::query_value(form, name)).value_or(0);
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

}  // namespace

RouteResult list_backups(const HttpRequest&, RequestContext& ctx) {
  auto listed = backup_restore::list_backups(*ctx.db);
  if (!listed) return listed.error();
  return std::move(*listed);
}

RouteResult create_manual_backup(const HttpRequest&, RequestContext& ctx) {
  auto id = backup_restore::create_backup(*ctx.db, kManualLabel, backup_restore::kKindRestoreGuard);
  if (!id) return id.error();
  return base::said(fmt::format(kManualMadeText, *id));
}

RouteResult download_backup(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::string* raw = http::find_param(query, "id");
  const auto id = raw ? base::parse_i64(*raw) : std::nullopt;
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadBackupIdText)};
  // The page reads a backup it cannot have as a conflict, whatever kept it.
  auto entry = backup_restore::resolve_catalogued_backup(*ctx.db, *id);
  if (!entry) return base::Refusal{base::RefusalKind::conflict, std::move(entry.error().text)};
  (void)auth::write_audit(*ctx.db, ctx.actor(), "database_backup_download", fmt::format(kBackupTarget, *id),
                          auth::AuditWord::ok);
  const auto [ascii_name, display_name] = backup_restore::backup_download_names(*ctx.db, *id);
  return Done{http::send_backup_file(ctx.write, entry->path, ascii_name, display_name)};
}

RouteResult import_backup(const HttpRequest& req, RequestContext& ctx) {
  auto id = with_backup_upload(req, [&](const auto& upload) {
    return backup_restore::import_backup_file(*ctx.db, upload, backup_upload_name(req));
  });
  if (!id) return answered(ctx, http::kStatusBadRequest, false, id.error().text);
  (void)auth::write_audit(*ctx.db, ctx.actor(), kBackupImportAction, fmt::format(kBackupTarget, *id),
                          auth::AuditWord::ok);
  return answered(ctx, http::kStatusOk, true, fmt::format(kImportedText, *id));
}

RouteResult read_backup_schedule(const HttpRequest&, RequestContext& ctx) {
  auto status = backup_restore::backup_schedule_status(*ctx.db);
  if (!status) return status.error();
  return std::move(*status);
}

RouteResult save_backup_schedule(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  if (auto saved = backup_restore::save_backup_schedule(*ctx.db, http::query_value(form, "secondary_dir"),
                                                        retention_param(form, "local_retention"),
                                                        retention_param(form, "secondary_retention"));
      !saved)
    return saved.error();
  auto status = backup_restore::backup_schedule_status(*ctx.db);
  if (!status) return status.error();
  return std::move(*status);
}

RouteResult test_backup_folder(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string path(http::param_str(form, "path"));
  if (auto tested = backup_restore::test_backup_folder(path); !tested)
    return tested.error();
  // A passed test that cannot be recorded is not answered as passed.
  if (!auth::write_audit(*ctx.db, ctx.actor(), "setup_wizard_backup_path_test", path, auth::AuditWord::ok))
    return Done{};
  return base::said(kFolderWritableText);
}

}  // namespace api
