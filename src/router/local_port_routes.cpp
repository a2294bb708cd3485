/*
 * Answers reads of the console's port settings and requests to move the console to another port. A
 * move parses the form field, notes the port in effect, hands the change to the server module,
 * then records an audit row and replies with the new address. A port that does not parse or a move
 * that fails returns a 400 and writes no audit row.
 */
#include "router/local_port_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "server/local_http.h"
#include "server/port_move.h"

namespace router {
namespace {

constexpr std::string_view kPortPromptText = "請輸入 1024～65535 的連接埠";
constexpr std::string_view kMovedText = "管理頁已改到連接埠 {}";
constexpr std::string_view kPortMoveAction = "local_port_save";
constexpr std::string_view kPortMoveTarget = "port={}->{}";
constexpr std::string_view kOutcomeOk = "ok";

}  // namespace

api::RouteResult read_local_port(const api::HttpRequest&, api::RequestContext& ctx) {
  return http::json_ok(server::local_port_settings(*ctx.db));
}

api::RouteResult move_local_port(const api::HttpRequest& req, api::RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // A value that does not fit 16 bits, such as 70000, stops here, while 80 parses and is left to
  // move_console_port to judge.
  const auto port = base::parse_u16(base::trim_ascii(http::query_value(form, "port")));
  if (!port) return http::refusal_answer(http::kStatusBadRequest, kPortPromptText);
  db::Db& db = *ctx.db;
  // Must be read before the move so that the audit target can name the old port, as in
  // port=8080->9090.
  const std::uint16_t before = server::effective_http_port(db);
  auto moved = server::move_console_port(db, ctx.db_path, *port);
  if (!moved) return http::refusal_answer(http::kStatusBadRequest, moved.error().text);
  // The move has happened; a lost audit row must not make it look refused.
  (void)auth::write_audit(db, ctx.actor(), kPortMoveAction, fmt::format(kPortMoveTarget, before, *port), kOutcomeOk);
  return http::json_ok(base::json::dump(base::json::Object{
      {"msg", fmt::format(kMovedText, moved->address.port)},
      {"ok", true},
      {"port", static_cast<unsigned>(moved->address.port)},
      {"url", "http://" + base::socket_address_text(moved->address) + "/"},
  }));
}

}  // namespace router
