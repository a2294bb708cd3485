#include "api/punch_export_routes.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "auth/audit.h"
#include "base/json.h"
#include "base/strings.h"
#include "http/params.h"
#include "punch_export/auto_status.h"
#include "punch_export/export_folder.h"
#include "punch_export/export_request.h"
#include "punch_export/export_settings_json.h"
#include "punch_export/export_settings_rules.h"
#include "punch_export/export_settings_save.h"
#include "punch_export/folder_write.h"
#include "punch_export/legacy_client.h"
#include "punch_export/list_ops.h"
#include "xlsx/base64.h"

namespace api {
namespace {

constexpr std::string_view kNeedsAttendanceText = "需要考勤權限才能匯出刷卡紀錄";
constexpr std::string_view kNeedsAttendanceForSettingsText = "需要考勤權限才能設定匯出刷卡紀錄";
constexpr std::string_view kNeedsAttendanceOrSystemText = "需要考勤或系統權限";
constexpr std::string_view kFolderWritableText = "轉存資料夾可寫入；測試暫存檔已移除";
constexpr std::string_view kFolderWrittenTemplate = "已寫入 {} 個檔（共 {} 列）至 {}";
constexpr std::string_view kExportAuditAction = "punch_export";
constexpr std::string_view kExportAuditTarget = "{}~{}";
constexpr std::string_view kExportAuditOutcome = "{} 列 {}";
constexpr std::string_view kSettingsAuditAction = "punch_export_settings";
constexpr std::string_view kTestPathAuditAction = "punch_export_test_path";
constexpr std::string_view kWriteDirAuditAction = "punch_export_write_dir";
constexpr std::string_view kWriteDirAuditOutcome = "{} 列 {} 檔";

struct ExportRequest {
  std::string from, to, format, settings;
};

// POST: the members of a JSON object body (anything else counts as no members); `settings` is
// taken as JSON text unless it is missing or null. GET: the query parameters.
ExportRequest read_export_request(const HttpRequest& req) {
  ExportRequest r;
  if (req.method == "POST") {
    auto body = base::json::parse(req.body_text);
    if (!body || !body->is_object()) return r;
    r.from = http::json_str_field_owned(*body, "from");
    r.to = http::json_str_field_owned(*body, "to");
    r.format = http::json_str_field_owned(*body, "format");
    if (const base::json::Value* s = body->find("settings"); s && !s->is_null()) r.settings = base::json::dump(*s);
    return r;
  }
  const http::ParamMap m = http::parse_query(req.query);
  r.from = http::query_value_string(m, "from");
  r.to = http::query_value_string(m, "to");
  r.format = http::query_value_string(m, "format");
  r.settings = http::query_value_string(m, "settings");
  return r;
}

// The files the request asks for: its range read here, the rest by the export itself.
base::Outcome<punch_export::PunchExportResult> built_export(RequestContext& ctx, const ExportRequest& r) {
  auto first = http::parse_date_field(r.from, punch_export::kStartDateLabel);
  if (!first) return base::refuse(base::RefusalKind::invalid_input, first.error());
  auto last = http::parse_date_field(r.to, punch_export::kEndDateLabel);
  if (!last) return base::refuse(base::RefusalKind::invalid_input, last.error());
  return punch_export::build_punch_export(*ctx.db, *first, *last, r.format, r.settings);
}

// The settings answer around the shown settings, with the stored status and the card machines.
RouteResult settings_answer(RequestContext& ctx, const punch_export::SavedSettings& settings,
                                   std::string_view source) {
  base::json::Array devices = punch_export::list_export_devices(*ctx.db);
  const punch_export::AutoExportStatus status = punch_export::load_auto_export_status(*ctx.db);
  return punch_export::punch_export_settings_api(settings, source, status, std::move(devices));
}

// The body's string member `dir`; else the form parameter of that name in the body, else the
// query parameter.
std::string folder_to_test(const HttpRequest& req) {
  if (auto body = base::json::parse(req.body_text)) {
    if (const base::json::Value* dir = body->find("dir"); dir && dir->is_string()) return dir->text;
  }
  const http::ParamMap form = http::parse_query(req.body_text);
  if (const std::string* dir = http::find_param(form, "dir")) return *dir;
  return http::query_value_string(http::parse_query(req.query), "dir");
}

// What the write-dir body asks for: its range and format as texts and its layout as a value.
struct FolderWriteRequest {
  std::string from, to, format;
  std::optional<base::json::Value> settings;
};

FolderWriteRequest read_folder_write_request(const HttpRequest& req) {
  FolderWriteRequest r;
  auto body = base::json::parse(req.body_text);
  if (!body || !body->is_object()) return r;
  r.from = http::json_str_field_owned(*body, "from");
  r.to = http::json_str_field_owned(*body, "to");
  r.format = http::json_str_field_owned(*body, "format");
  if (const base::json::Value* s = body->find("settings"); s && !s->is_null()) r.settings = *s;
  return r;
}

}  // namespace

RouteResult preview_punch_files(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceText);
  const ExportRequest r = read_export_request(req);
  auto built = built_export(ctx, r);
  if (!built) return std::move(built.error());
  return punch_export::punch_files_preview(built->format, *built);
}

RouteResult download_punch_files(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceText);
  const ExportRequest r = read_export_request(req);
  auto built = built_export(ctx, r);
  if (!built) return std::move(built.error());
  auto file = punch_export::download_punch_files(built->files, r.from, r.to);
  if (!file) return std::move(file.error());
  // The file is answered even when its audit row cannot be written.
  (void)auth::write_audit(
      *ctx.db, ctx.actor(), kExportAuditAction, fmt::format(kExportAuditTarget, r.from, r.to),
      auth::AuditOutcome::detail(fmt::format(kExportAuditOutcome, file->rows, built->files.size())));
  return base::answer_with_ok(true, base::json::Object{{"b64", xlsx::base64_encode(file->bytes)},
                                                       {"count", file->rows},
                                                       {"files", built->files.size()},
                                                       {"mime", file->content_type},
                                                       {"name", file->name}});
}

RouteResult read_punch_export_settings(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceForSettingsText);
  auto shown = punch_export::import_701client_export_settings(*ctx.db);
  if (!shown) return std::move(shown.error());
  return settings_answer(ctx, shown->settings, shown->source);
}

RouteResult save_punch_export_settings(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceForSettingsText);
  auto saved = punch_export::save_punch_export_settings(*ctx.db, req.body_text, holds(ctx, "system"));
  if (!saved) return std::move(saved.error());
  // The settings are stored; the answer does not depend on the audit row.
  (void)auth::write_audit(*ctx.db, ctx.actor(), kSettingsAuditAction, punch_export::kSettingsKey,
                          auth::AuditOutcome::detail(req.body_text));
  return settings_answer(ctx, *saved, punch_export::kSourceSaved);
}

RouteResult read_punch_export_status(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "attendance") && !holds(ctx, "system")) return refused(kNeedsAttendanceOrSystemText);
  auto status = punch_export::punch_export_status(*ctx.db);
  if (!status) return std::move(status.error());
  return std::move(*status);
}

RouteResult test_punch_export_folder(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "system")) return refused(punch_export::kFolderNeedsSystemText);
  const std::string dir = folder_to_test(req);
  if (auto tested = punch_export::test_export_folder(dir); !tested)
    return std::move(tested.error());
  // The folder is proven; a lost audit row does not change that.
  (void)auth::write_audit(*ctx.db, ctx.actor(), kTestPathAuditAction, base::trim_space(dir), auth::AuditWord::ok);
  return base::said(kFolderWritableText);
}

RouteResult write_punch_export_folder(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceText);
  const FolderWriteRequest r = read_folder_write_request(req);
  auto loaded = punch_export::load_punch_export_settings(*ctx.db);
  if (!loaded) return std::move(loaded.error());
  const punch_export::SavedSettings saved = loaded->value_or(punch_export::default_saved_settings());
  if (base::trim_space(saved.auto_export.dir).empty()) return base::refuse(base::RefusalKind::not_found, punch_export::kNoSavedFolderText).error();
  auto first = http::parse_date_field(r.from, punch_export::kStartDateLabel);
  if (!first) return base::refuse(base::RefusalKind::invalid_input, first.error()).error();
  auto last = http::parse_date_field(r.to, punch_export::kEndDateLabel);
  if (!last) return base::refuse(base::RefusalKind::invalid_input, last.error()).error();
  punch_export::ExportFormat format = saved.format;
  if (!base::trim_space(r.format).empty()) {
    auto f = punch_export::parse_export_format(r.format);
    if (!f) return std::move(f.error());
    format = *f;
  }
  punch_export::ExportSettings layout = saved.software;
  if (r.settings) {
    auto given = punch_export::read_export_settings_value(*r.settings);
    if (!given)
      return base::refuse_as(given.error(), std::string(punch_export::kBadSettingsPrefix) + given.error().text).error();
    layout = std::move(*given);
  }
  auto written = punch_export::write_punch_export_dir(*ctx.db, layout, saved.auto_export, format, *first, *last);
  if (!written) return std::move(written.error());
  // The files are in place; the answer does not depend on the audit row.
  (void)auth::write_audit(
      *ctx.db, ctx.actor(), kWriteDirAuditAction,
      fmt::format(kExportAuditTarget, base::format_date(*first), base::format_date(*last)),
      auth::AuditOutcome::detail(fmt::format(kWriteDirAuditOutcome, written->rows, written->names.size())));
  base::json::Array files;
  for (const std::string& name : written->names) files.emplace_back(name);
  const std::size_t file_count = files.size();
  return base::answer_with_ok(
      true, base::json::Object{
                {"auto_status", punch_export::auto_export_status_json(punch_export::load_auto_export_status(*ctx.db))},
                {"count", written->rows},
                {"dir", saved.auto_export.dir},
                {"files", std::move(files)},
                {"msg", fmt::format(kFolderWrittenTemplate, file_count, written->rows, saved.auto_export.dir)}});
}

}  // namespace api
