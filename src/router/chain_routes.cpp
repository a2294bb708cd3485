#include "router/chain_routes.h"

#include "attendance/workbench_config.h"
#include "base/json.h"
#include "console/console_page.h"
#include "http/answers.h"
#include "router/route_table.h"

namespace router {
namespace {

struct Capability {
  std::string_view name;
  std::string_view method;
  std::string_view path;
};
constexpr Capability kWorkbenchCapabilities[] = {
    {"schedule", "POST", "/api/attendance/workbench/draft"},
    {"settings", "POST", "/api/attendance/workbench/shift"},
    {"review", "POST", "/api/attendance/workbench/confirm"},
    {"daily", "GET", "/api/attendance/workbench/daily"},
};

}  // namespace

api::RouteResult console_page_route(const api::HttpRequest&, api::RequestContext&) {
  return http::HttpResponse{http::kStatusOk, http::kContentHtml, console::console_page()};
}

bool session_allows_route(const auth::AccountSession& s, std::string_view method, std::string_view path) {
  api::HttpRequest probe;
  probe.method = std::string(method);
  probe.target = std::string(path);
  probe.path = std::string(path);
  const Route* row = find_route(probe);
  return row && auth::session_allows(s, method, row->rule);
}

api::RouteResult read_workbench_config(const api::HttpRequest&, api::RequestContext& ctx) {
  auto config = attendance::workbench_config(*ctx.db);
  if (!config) return http::HttpResponse{http::kStatusBadRequest, http::kContentJson, http::json_error(false, config.error())};
  base::json::Object capabilities;
  for (const Capability& c : kWorkbenchCapabilities)
    capabilities[std::string(c.name)] = session_allows_route(api::principal(ctx), c.method, c.path);
  config->object["capabilities"] = std::move(capabilities);
  return http::json_ok(base::json::dump(*config));
}

}  // namespace router
