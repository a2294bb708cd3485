#include "router/chain_routes.h"

#include "attendance/workbench/workbench_config.h"
#include "auth/principal.h"
#include "base/json.h"
#include "console/console_page.h"
#include "http/answers.h"
#include "router/route_table.h"

namespace router {

namespace {

// Only an ordinary account on a local connection has its later start reads asked for early: a
// support session leaves an audit row per request, and an account that must change its password
// is refused (and audited) everything but the sign-in record.
console::StartReads start_reads(const api::RequestContext& ctx) {
  if (!ctx.session || ctx.session->kind != auth::SessionKind::local || ctx.tunnel_host ||
      ctx.session->principal.id <= 0 || ctx.session->principal.must_change_password)
    return {};
  return {.branch_pairing = api::holds(ctx, "system"),
          .catalogue = api::holds(ctx, "people") || api::holds(ctx, "access")};
}

}  // namespace

api::RouteResult console_page_route(const api::HttpRequest&, api::RequestContext& ctx) {
  // Compressed once for every load, not on each. A client that asks for it is a browser, which
  // gets the start sequence's reads asked for early; every other client gets the page as it is.
  if (ctx.takes_gzip && !console::console_page_gzipped().empty())
    return api::Done{ctx.answer_gzipped(http::kStatusOk, http::kContentHtml, console::console_page_gzipped(),
                                        console::start_preload_lines(start_reads(ctx)))};
  return http::HttpResponse{http::kStatusOk, http::kContentHtml, console::console_page()};
}

api::RouteResult read_workbench_config(const api::HttpRequest&, api::RequestContext& ctx) {
  auto config = attendance::workbench_config(*ctx.db);
  if (!config) return http::HttpResponse{http::kStatusBadRequest, http::kContentJson, http::json_error(false, config.error().text)};
  base::json::Object capabilities;
  for (const auto& [name, allowed] : workbench_capabilities(api::principal(ctx))) capabilities[std::string(name)] = allowed;
  config->object["capabilities"] = std::move(capabilities);
  return http::json_ok(base::json::dump(*config));
}

}  // namespace router
