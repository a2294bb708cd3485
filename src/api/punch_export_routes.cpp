#include "api/punch_export_routes.h"

#include <fmt/format.h>

#include <string>

#include "auth/audit.h"
#include "base/json.h"
#include "http/params.h"
#include "punch_export/export_request.h"
#include "xlsx/base64.h"

namespace api {
namespace {

constexpr std::string_view kNeedsAttendanceText = "需要考勤權限才能匯出刷卡紀錄";
constexpr std::string_view kExportAuditAction = "punch_export";
constexpr std::string_view kExportAuditTarget = "{}~{}";
constexpr std::string_view kExportAuditOutcome = "{} 列 {}";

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

}  // namespace

RouteResult preview_punch_files(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceText);
  const ExportRequest r = read_export_request(req);
  auto built = punch_export::build_punch_export(*ctx.db, r.from, r.to, r.format, r.settings);
  if (!built) return http::json_answer(false, built.error());
  return http::json_ok(base::json::dump(punch_export::punch_files_preview(built->format, *built)));
}

RouteResult download_punch_files(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "attendance")) return refused(kNeedsAttendanceText);
  const ExportRequest r = read_export_request(req);
  auto built = punch_export::build_punch_export(*ctx.db, r.from, r.to, r.format, r.settings);
  if (!built) return http::json_answer(false, built.error());
  auto file = punch_export::download_punch_files(built->files, r.from, r.to);
  if (!file) return http::json_answer(false, file.error());
  // The file is answered even when its audit row cannot be written.
  (void)auth::write_audit(*ctx.db, ctx.actor(), kExportAuditAction, fmt::format(kExportAuditTarget, r.from, r.to),
                          fmt::format(kExportAuditOutcome, file->rows, built->files.size()));
  return http::json_ok(base::json::dump(base::json::Object{{"b64", xlsx::base64_encode(file->bytes)},
                                                           {"count", file->rows},
                                                           {"files", built->files.size()},
                                                           {"mime", file->content_type},
                                                           {"name", file->name},
                                                           {"ok", true}}));
}

}  // namespace api
