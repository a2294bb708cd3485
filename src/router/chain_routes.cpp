/*
 * Serves the console page and the workbench configuration from the router itself, without a
 * handler in another layer.
 */
#include "router/chain_routes.h"

#include "attendance/workbench/workbench_config.h"
#include "base/json.h"
#include "console/console_page.h"
#include "http/answers.h"
#include "router/route_table.h"

namespace router {

// The compressed page is written here and returned as Done, so it skips the common exit; a client
// without gzip, or an empty compressed copy, gets the plain page as an ordinary response.
api::RouteResult console_page_route(const api::HttpRequest&, api::RequestContext& ctx) {
  // Compressed once for every load, not on each.
  if (ctx.takes_gzip && !console::console_page_gzipped().empty())
    return api::Done{ctx.answer_gzipped(http::kStatusOk, http::kContentHtml, console::console_page_gzipped())};
  return http::HttpResponse{http::kStatusOk, http::kContentHtml, console::console_page()};
}

// Needs an open connection in ctx; a configuration that cannot be read is answered with status 400
// and the error's text.
api::RouteResult read_workbench_config(const api::HttpRequest&, api::RequestContext& ctx) {
  auto config = attendance::workbench_config(*ctx.db);
  if (!config) return http::HttpResponse{http::kStatusBadRequest, http::kContentJson, http::json_error(false, config.error().text)};
  base::json::Object capabilities;
  for (const auto& [name, allowed] : workbench_capabilities(api::principal(ctx))) capabilities[std::string(name)] = allowed;
  // Replaces whatever the configuration held under this key, so the capabilities sent are those of
  // the current principal.
  config->object["capabilities"] = std::move(capabilities);
  return http::json_ok(base::json::dump(*config));
}

}  // namespace router
