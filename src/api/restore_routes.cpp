/*
 * Turns console requests into calls on backup_restore and maps each outcome to an answer in one of
 * two ways. Restore, reset and the confirmation after a restore return a result for the common
 * exit, with every refusal recast as a conflict. Switch and the legacy confirmation write their
 * own answer through answered(). The handlers dereference ctx.db unchecked, so a database must be
 * open before they run.
 */
#include "api/restore_routes.h"

#include <string>

#include "api/backup_upload.h"
#include "backup_restore/collection_hold.h"
#include "backup_restore/restore.h"
#include "base/parse.h"
#include "home/legacy_server.h"
#include "http/answers.h"
#include "http/params.h"
#include "schema/open.h"

namespace api {
namespace {

constexpr std::string_view kBadPointIdText = "還原點編號無效";
constexpr std::string_view kLegacyServerRunningText =
    "偵測到 McuServer.exe（701Server）仍在執行；先停止它再確認，Orvi Access 收取仍暫停。";

// A function-local static: the opener is built once, on first use, and the reference stays valid
// afterwards. Restore, switch and reset hand over this same opener, so they reopen files through
// schema::open_db.
const db::OpenAt& open_at() {
  static const db::OpenAt open = [](const std::string& path) { return schema::open_db(path); };
  return open;
}

// The page reads a refused restore as a conflict, whatever stopped it.
RouteResult conflict_or_ok(const base::Outcome<std::string>& r) {
  // Only the error's text survives; its own kind is dropped here.
  if (!r) return base::Refusal{base::RefusalKind::conflict, r.error().text};
  return base::said(*r);
}

// The answer of a route that writes its own, outside the common exit: a switch or a resume writes
// its own audit row, and no result row follows it.
Done answered(const RequestContext& ctx, std::string_view status, bool ok, std::string_view text) {
  return Done{ctx.answer(status, http::kContentJson, http::envelope(ok, text))};
}

}  // namespace

RouteResult restore_backup(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  // Text that is no number is refused as invalid input before any restore starts, so it does not
  // go out as a conflict.
  const auto id = base::parse_i64(http::query_value(form, "id"));
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadPointIdText)};
  return conflict_or_ok(backup_restore::full_restore(*ctx.db, *id, ctx.actor(), open_at()));
}

RouteResult switch_to_backup(const HttpRequest& req, RequestContext& ctx) {
  auto r = with_backup_upload(req, [&](const auto& upload) {
    return backup_restore::switch_to_uploaded_backup(*ctx.db, upload, backup_upload_name(req), ctx.actor(), open_at());
  });
  if (!r) return answered(ctx, http::kStatusConflict, false, r.error().text);
  return answered(ctx, http::kStatusOk, true, *r);
}

RouteResult reset_database(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  return conflict_or_ok(backup_restore::reset_database(*ctx.db, http::query_value(form, "confirm"), open_at()));
}

RouteResult confirm_restored_collection(const HttpRequest&, RequestContext& ctx) {
  return conflict_or_ok(backup_restore::confirm_collection_resume(*ctx.db, ctx.actor()));
}

RouteResult legacy_collection_status(const HttpRequest&, RequestContext& ctx) {
  auto pending = backup_restore::legacy_install_hold_pending(*ctx.db);
  // No answer when the settings cannot be read: the connection is closed.
  if (!pending) return Done{std::unexpected(base::io_error(pending.error().text))};
  return base::answer_with_ok(true, base::json::ordered({{"collection_paused", *pending}}));
}

RouteResult confirm_legacy_collection(const HttpRequest&, RequestContext& ctx) {
  auto running = home::legacy_server_running();
  // The order matters: a check that itself failed answers unavailable, a running server answers
  // conflict, and only a definite "not running" reaches the resume. Reading *running before this
  // test would use a value that is not there.
  if (!running) return answered(ctx, http::kStatusUnavailable, false, running.error().text);
  if (*running) return answered(ctx, http::kStatusConflict, false, kLegacyServerRunningText);
  auto r = backup_restore::resume_collection_after_legacy_import(*ctx.db, ctx.actor());
  if (!r) return answered(ctx, http::kStatusConflict, false, r.error().text);
  return answered(ctx, http::kStatusOk, true, *r);
}

}  // namespace api
