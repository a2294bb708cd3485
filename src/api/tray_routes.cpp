#include "api/tray_routes.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "db/sqlite.h"
#include "http/answers.h"
#include "http/request_lock.h"
#include "tray_status/tray_status.h"
#include "tray_status/tray_token.h"
#include "update/update_status.h"

namespace api {
namespace {

constexpr std::string_view kTrayContentType = "application/json; charset=utf-8";
constexpr std::string_view kNoStore = "Cache-Control: no-store\r\n";
// A request relayed by a proxy on this machine may come from anywhere, so any header that names
// another client refuses it even on loopback.
bool from_this_machine(const api::HttpRequest& req, const api::RequestContext& ctx) {
  return is_loopback_client(ctx) && !http::names_another_client(req.headers, ctx.remote());
}

// `read` gives the body or a failure (a database error or a refusal): either answers unreadable.
// Written here, before any session: the tray's own content type and its no-store line.
template <class Read>
api::RouteResult tray_answer(const api::HttpRequest& req, api::RequestContext& ctx, Read read) {
  if (!from_this_machine(req, ctx))
    return api::Done{ctx.answer(http::kStatusForbidden, http::kContentJson, http::envelope(false, kTrayLocalOnlyText))};
  auto body = ctx.db ? std::optional(read(*ctx.db)) : std::nullopt;
  if (!body || !*body)
    return api::Done{
        ctx.answer(http::kStatusUnavailable, http::kContentJson, http::envelope(false, kTrayUnreadableText))};
  return api::Done{ctx.answer(http::kStatusOk, kTrayContentType, http::document_text(std::move(**body)), kNoStore)};
}

base::Outcome<base::Document> restart_preflight(db::Db& db) {
  auto reason = update::restart_block_reason(db);
  if (!reason) return std::unexpected(reason.error());
  base::json::Object o;
  o["can_restart"] = !reason->has_value();
  o["reason"] = reason->value_or("");
  return base::answer_with_ok(true, std::move(o));
}

}  // namespace

api::RouteResult tray_status_route(const api::HttpRequest& req, api::RequestContext& ctx) {
  return tray_answer(req, ctx, tray_status::device_status_overview);
}

api::RouteResult tray_restart_preflight(const api::HttpRequest& req, api::RequestContext& ctx) {
  return tray_answer(req, ctx, restart_preflight);
}

api::RouteResult tray_prepare_close(const api::HttpRequest& req, api::RequestContext& ctx) {
  // The close writes a copy of the whole database: only the tray itself may ask for one.
  if (from_this_machine(req, ctx) && !tray_status::is_tray_token(req.header(tray_status::kTrayTokenHeader)))
    return api::Done{ctx.answer(http::kStatusForbidden, http::kContentJson, http::envelope(false, kTrayOnlyText))};
  return tray_answer(req, ctx, tray_status::tray_close_preflight);
}

}  // namespace api
