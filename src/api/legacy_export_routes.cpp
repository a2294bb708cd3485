/*
 * Builds the export package for the range and year in the query; the preview answers with its
 * manifest, while the download packs it, records the export and returns the packed body.
 */
#include "api/legacy_export_routes.h"

#include <cstdio>

#include "http/params.h"
#include "legacy_migration/legacy_export.h"

namespace api {
namespace {

namespace lm = legacy_migration;

// Gives none when read_export_request does not accept the three fields, which both handlers answer
// with the same refusal.
std::optional<lm::ExportRequest> request_of(const HttpRequest& req) {
  const http::ParamMap q = http::parse_query(req.query);
  return lm::read_export_request(http::query_value(q, "from"), http::query_value(q, "to"),
                                 http::query_value(q, "year"));
}

}  // namespace

RouteResult preview_legacy_export(const HttpRequest& req, RequestContext& ctx) {
  const auto request = request_of(req);
  if (!request) return base::Refusal{base::RefusalKind::invalid_input, std::string(lm::kExportParamsText)};
  auto package = lm::legacy_events_transfer(*ctx.db, request->from, request->to, request->year);
  if (!package) return package.error();
  return base::document(std::move(package->manifest));
}

RouteResult download_legacy_export(const HttpRequest& req, RequestContext& ctx) {
  const auto request = request_of(req);
  if (!request) return base::Refusal{base::RefusalKind::invalid_input, std::string(lm::kExportParamsText)};
  // The package is built anew and not taken from a preview, so no preview has to come first, and
  // data changed in between shows up in the download.
  auto package = lm::legacy_events_transfer(*ctx.db, request->from, request->to, request->year);
  if (!package) return package.error();
  auto download = lm::export_download(*package, *request);
  if (!download) {
    // A member that cannot be compressed ends the request without an answer.
    std::fprintf(stderr, "701 匯出壓縮失敗：%s\n", download.error().text.c_str());
    return Done{};
  }
  (void)lm::audit_export(*ctx.db, ctx.actor(), *request, *download);
  // The body is moved out last because the audit call still reads the download; a failed audit row
  // does not hold the file back.
  return std::move(download->body);
}

}  // namespace api
