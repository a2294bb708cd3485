#include "api/migration_routes.h"

#include <fmt/format.h>

#include "auth/route_permissions.h"
#include "backup_restore/collection_hold.h"
#include "base/json_writer.h"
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

// {"ok":…,"collection_paused":true,"msg":…}: collection stays paused whatever the import did.
base::Document apply_answer(bool ok, std::string_view message) {
  return base::answer_with_ok(ok, base::json::ordered({{"collection_paused", true}, {"msg", message}}));
}

bool may_migrate(const RequestContext& ctx) { return holds(ctx, "people") && holds(ctx, "access"); }

base::Refusal unreadable_body() { return base::Refusal{base::RefusalKind::unavailable, std::string(kBodyUnreadableText)}; }

bool update_mode(const http::ParamMap& form) { return http::query_value(form, "mode") == kUpdateMode; }

// A text the scan works on is read into memory only when the form asks for it: a long member the
// import does not use stays in its file.
base::IoResult<std::optional<std::string>> override_field(const http::SpooledForm& form, std::string_view name) {
  if (http::query_value(form.values, fmt::format("use_{}", name)) != kOverrideOn) return std::nullopt;
  auto v = form_value(form, name);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(v->value_or(""));
}

base::IoResult<std::optional<std::string>> date_field(const http::SpooledForm& form, std::string_view name) {
  auto v = form_value(form, name);
  if (v && *v && (*v)->empty()) v->reset();
  return v;
}

// The scan request of the form; a missing folder is the scan's default for preview and apply
// alike, so that the apply rebuilds the plan of its preview.
base::IoResult<legacy_migration::LegacyScanRequest> scan_request(const http::SpooledForm& form) {
  legacy_migration::LegacyScanRequest r;
  auto client = form_value(form, "client_dir");
  auto server = form_value(form, "server_dir");
  if (!client) return std::unexpected(std::move(client.error()));
  if (!server) return std::unexpected(std::move(server.error()));
  r.client_dir = client->value_or(legacy::default_client_dir());
  r.server_dir = server->value_or(legacy::default_server_dir());
  const std::pair<std::optional<std::string>*, std::string_view> overrides[] = {
      {&r.users_override, "users_override"},
      {&r.punches_override, "punches_override"},
      {&r.zones_override, "zones_override"},
      {&r.holidays_override, "holidays_override"},
      {&r.special_holidays_override, "special_holidays_override"},
      {&r.messages_override, "messages_override"},
  };
  for (const auto& [field, name] : overrides) {
    auto v = override_field(form, name);
    if (!v) return std::unexpected(std::move(v.error()));
    *field = std::move(*v);
  }
  const std::pair<legacy_migration::ScanDay*, std::string_view> dates[] = {{&r.date_from, "date_from"},
                                                                          {&r.date_to, "date_to"}};
  for (const auto& [field, name] : dates) {
    auto v = date_field(form, name);
    if (!v) return std::unexpected(std::move(v.error()));
    *field = legacy_migration::read_scan_day(*v);
  }
  return r;
}

}  // namespace

RouteResult preview_legacy_install(const HttpRequest& req, RequestContext& ctx) {
  if (!may_migrate(ctx)) return refused(auth::kNeedsAdmin);
  const auto form = whole_body_form_files(req);
  if (!form) return unreadable_body();
  auto request = scan_request(*form);
  if (!request) return unreadable_body();
  auto doc = legacy_migration::legacy_install_preview(*ctx.db, *request, update_mode(form->values));
  if (!doc) return base::Refusal{base::RefusalKind::invalid_input, doc.error().text};
  return std::move(*doc);
}

RouteResult apply_legacy_install(const HttpRequest& req, RequestContext& ctx) {
  if (!may_migrate(ctx)) return refused(auth::kNeedsAdmin);
  const auto form = whole_body_form_files(req);
  if (!form) return unreadable_body();
  auto request = scan_request(*form);
  auto fingerprint = form_value(*form, "fingerprint");
  if (!request || !fingerprint) return unreadable_body();
  if (auto paused = backup_restore::pause_collection_before_legacy_import(*ctx.db, ctx.actor()); !paused)
    return base::Refusal{base::RefusalKind::conflict, paused.error().text};
  auto done = legacy_migration::switchover_whole_import(*ctx.db, *request, fingerprint->value_or(""),
                                                        update_mode(form->values), ctx.actor());
  if (!done)
    // 409 with the whole document, not a refusal: the page reads collection_paused from a failed import too.
    return http::HttpResponse{
        http::kStatusConflict, http::kContentJson,
        http::document_text(apply_answer(false, fmt::format(kNotImportedText, done.error().text)))};
  return apply_answer(true, fmt::format(kImportedText, *done));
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
  return legacy_migration::legacy_folder_preview(*ctx.db, users->text, punches->text, update_mode(form->values));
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
  if (!done) return base::Refusal{base::RefusalKind::invalid_input, done.error().text};
  return base::said(*done);
}

}  // namespace api
