#include "router/router.h"

#include <chrono>

#include "router/admission.h"
#include "router/dispatch.h"
#include "router/request_reader.h"
#include "router/route_table.h"
#include "web/answers.h"
#include "once_values.h"

namespace router {
namespace {

using namespace std::chrono_literals;

constexpr auto kIoTimeout = 5s;
constexpr std::string_view kSignInFirstText = "請先登入";

// A stage's answer written without the common exit (no audit row).
web::IoStatus write_direct(RequestContext& ctx, RouteResult& r) {
  if (auto* done = std::get_if<Done>(&r)) return done->status;
  auto& a = std::get<web::HttpResponse>(r);
  return ctx.answer(a.status, a.content_type, a.body);
}

web::IoStatus serve(web::Stream& conn, RequestContext& ctx) {
  if (auto s = read_connection_facts(conn, ctx); !s) return s;
  auto read = read_request(conn);
  if (!read) return std::unexpected(read.error());
  if (!*read) return {};
  const HttpRequest& req = **read;

  if (auto ended = admit(req, ctx)) return *ended;
  if (auto r = run_stage(Stage::before_session, req, ctx)) return write_direct(ctx, *r);
  if (auto r = run_stage(Stage::public_page, req, ctx)) return write_direct(ctx, *r);
  if (auto r = run_stage(Stage::sign_in, req, ctx)) return write_direct(ctx, *r);

  // The gate: without a principal only the login page at "/" is served.
  if (req.target == "/") return ctx.answer(web::kStatusOk, web::kContentHtml, once_values::login_page());
  return ctx.answer(kStatusUnauthorized, web::kContentJson, web::json_error(false, kSignInFirstText));
}

}  // namespace

web::IoStatus serve_connection(std::unique_ptr<web::Stream> conn, const std::string& db_path) {
  if (auto s = conn->set_read_timeout(kIoTimeout); !s) return s;
  if (auto s = conn->set_write_timeout(kIoTimeout); !s) return s;
  RequestContext ctx;
  ctx.conn = conn.get();
  ctx.write = [c = conn.get()](std::string_view b) { return c->write_all(b); };
  ctx.db_path = db_path;
  web::IoStatus result = serve(*conn, ctx);
  // Release order of the common exit: the database connection, then the request lock, then the
  // connection itself.
  ctx.db.reset();
  ctx.lock.release();
  return result;
}

}  // namespace router
