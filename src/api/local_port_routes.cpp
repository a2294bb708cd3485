/*
 * Passes the console's port requests to the ConsolePort it is given: one handler returns the
 * current settings, the other reads the port from the form, has it moved and answers with the new
 * address. Refusals come from the form check or from the move itself; once the move has succeeded,
 * the answer is ok.
 */
#include "api/local_port_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kPortPromptText = "請輸入 1024～65535 的連接埠";
constexpr std::string_view kMovedText = "管理頁已改到連接埠 {}";
constexpr std::string_view kPortMoveAction = "local_port_save";
constexpr std::string_view kPortMoveTarget = "port={}->{}";

}  // namespace

RouteResult read_local_port(const HttpRequest&, RequestContext& ctx, const ConsolePort& port) {
  return port.settings(*ctx.db);
}

RouteResult move_local_port(const HttpRequest& req, RequestContext& ctx, const ConsolePort& console) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // Only turns the text into a 16-bit number. The range named in the prompt isn't tested here, so
  // 80 still reaches move(), whose refusal is passed on.
  const auto port = base::parse_u16(base::trim_ascii(http::query_value(form, "port")));
  if (!port) return base::Refusal{base::RefusalKind::invalid_input, std::string(kPortPromptText)};
  db::Db& db = *ctx.db;
  // Has to be read before the move: the audit row names both ports, as in port=8080->9090.
  const std::uint16_t before = console.current(db);
  auto moved = console.move(db, ctx.db_path, *port);
  if (!moved) return moved.error();
  // The move has happened; a lost audit row must not make it look refused.
  (void)auth::write_audit(db, ctx.actor(), kPortMoveAction, fmt::format(kPortMoveTarget, before, *port),
                          auth::AuditWord::ok);
  return base::answer_with_ok(true, base::json::Object{
                                        {"msg", fmt::format(kMovedText, moved->port)},
                                        {"port", static_cast<unsigned>(moved->port)},
                                        {"url", "http://" + base::socket_address_text(*moved) + "/"},
                                    });
}

}  // namespace api
