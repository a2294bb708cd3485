/*
 * Answers with the workbench configuration after adding a capabilities object that maps each name
 * to whether the requesting principal may use it.
 */
#include "api/workbench_config_routes.h"

#include "attendance/workbench/workbench_config.h"
#include "base/json.h"

namespace api {

RouteResult read_workbench_config(const HttpRequest&, RequestContext& ctx, Capabilities capabilities) {
  auto config = attendance::workbench_config(*ctx.db);
  if (!config) return config.error();
  base::json::Object allowed;
  for (const auto& [name, open] : capabilities(principal(ctx))) allowed[std::string(name)] = open;
  config->body.object["capabilities"] = std::move(allowed);
  return std::move(*config);
}

}  // namespace api
