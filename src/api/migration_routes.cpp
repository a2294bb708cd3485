#include "api/migration_routes.h"

#include <fmt/format.h>

#include "auth/route_permissions.h"
#include "backup_restore/collection_hold.h"
#include "base/json.h"
#include "http/params.h"
#include "legacy/install_files.h"
#include "legacy_migration/legacy_apply.h"
#include "legacy_migration/legacy_preview.h"

namespace api {
namespace {

constexpr std::string_view kUpdateMode = "update";
constexpr std::string_view kOverrideOn = "1";
constexpr const char* kImportedText = "{} 事件收取已暫停；先停止 701Server，再從匯入頁確認恢復。";
constexpr const char* kNotImportedText = "匯入未完成；事件收取仍暫停。請先停止 701Server，再確認收取狀態。原因：{}";
constexpr const char* kApplyAnswer = "{{\"ok\":{},\"collection_paused\":true,\"msg\":\"{}\"}}";

bool may_migrate(const RequestContext& ctx) { return holds(ctx, "people") && holds(ctx, "access"); }

http::HttpResponse answer(std::string_view status, std::string body) {
  return http::HttpResponse{status, http::kContentJson, std::move(body)};
}

http::HttpResponse unreadable_body() {
  return answer(http::kStatusUnavailable, http::json_error(false, kBodyUnreadableText));
}

bool update_mode(const http::ParamMap& form) { return http::query_value(form, "mode") == kUpdateMode; }

std::optional<std::string> override_field(const http::ParamMap& form, std::string_view name) {
  if (http::query_value(form, fmt::format("use_{}", name)) != kOverrideOn) return std::nullopt;
  return std::string(http::query_value(form, name));
}

std::optional<std::string> date_field(const http::ParamMap& form, std::string_view name) {
  const std::string_view v = http::query_value(form, name);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// The scan request of the form; a missing folder is the scan's default for preview and apply
// alike, so that the apply rebuilds the plan of its preview.
legacy_migration::LegacyScanRequest scan_request(const http::ParamMap& form) {
  legacy_migration::LegacyScanRequest r;
  const std::string* client = http::find_param(form, "client_dir");
  const std::string* server = http::find_param(form, "server_dir");
  r.client_dir = client ? *client : legacy::default_client_dir();
  r.server_dir = server ? *server : legacy::default_server_dir();
  r.users_override = override_field(form, "users_override");
  r.punches_override = override_field(form, "punches_override");
  r.zones_override = override_field(form, "zones_override");
  r.holidays_override = override_field(form, "holidays_override");
  r.special_holidays_override = override_field(form, "special_holidays_override");
  r.messages_override = override_field(form, "messages_override");
  r.date_from = date_field(form, "date_from");
  r.date_to = date_field(form, "date_to");
  return r;
}

}  // namespace

RouteResult preview_legacy_install(const HttpRequest& req, RequestContext& ctx) {
  if (!may_migrate(ctx)) return refused(auth::kNeedsAdmin);
  const auto body_form = whole_body_form(req);
  if (!body_form) return unreadable_body();
  const http::ParamMap& form = *body_form;
  auto doc = legacy_migration::legacy_install_preview(*ctx.db, scan_request(form), update_mode(form));
  if (!doc) return answer(http::kStatusBadRequest, http::json_error(false, doc.error()));
  return http::json_ok(std::move(*doc));
}

RouteResult apply_legacy_install(const HttpRequest& req, RequestContext& ctx) {
  if (!may_migrate(ctx)) return refused(auth::kNeedsAdmin);
  const auto body_form = whole_body_form(req);
  if (!body_form) return unreadable_body();
  const http::ParamMap& form = *body_form;
  if (auto paused = backup_restore::pause_collection_before_legacy_import(*ctx.db, ctx.actor()); !paused)
    return answer(http::kStatusConflict, http::json_error(false, paused.error()));
  auto done = legacy_migration::switchover_whole_import(*ctx.db, scan_request(form), http::query_value(form, "fingerprint"),
                                                        update_mode(form), ctx.actor());
  if (!done)
    return answer(http::kStatusConflict,
                  fmt::format(kApplyAnswer, "false", base::json_escape(fmt::format(kNotImportedText, done.error()))));
  return answer(http::kStatusOk, fmt::format(kApplyAnswer, "true", base::json_escape(fmt::format(kImportedText, *done))));
}

// The two tables of a folder import may each be up to the whole body: a long one is read where
// it lies in its file, so that what nobody looks at (a table refused for its size) costs no memory.
RouteResult preview_legacy_folder(const HttpRequest& req, RequestContext& ctx) {
  if (!may_migrate(ctx)) return refused(auth::kNeedsAdmin);
  const auto form = whole_body_form_files(req);
  if (!form) return unreadable_body();
  const auto users = form_text(*form, "users_csv");
  const auto punches = form_text(*form, "punches_csv");
  if (!users || !punches) return unreadable_body();
  return http::json_ok(
      legacy_migration::legacy_folder_preview(*ctx.db, users->text, punches->text, update_mode(form->values)));
}

RouteResult apply_legacy_folder(const HttpRequest& req, RequestContext& ctx) {
  if (!may_migrate(ctx)) return refused(auth::kNeedsAdmin);
  const auto form = whole_body_form_files(req);
  if (!form) return unreadable_body();
  const auto users = form_text(*form, "users_csv");
  const auto punches = form_text(*form, "punches_csv");
  if (!users || !punches) return unreadable_body();
  auto done = legacy_migration::apply_legacy_folder(*ctx.db, users->text, punches->text, update_mode(form->values),
                                                    ctx.actor());
  if (!done) return answer(http::kStatusBadRequest, http::json_error(false, done.error()));
  return http::json_answer(true, *done);
}

}  // namespace api
