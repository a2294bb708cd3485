#include "api/branch_host_routes.h"

#include "base/json.h"
#include "remote/branch_host.h"

namespace api {
namespace {

constexpr std::string_view kBranchHostPath = "/api/branch-host";
constexpr std::string_view kNotFoundText = "Not found";

}  // namespace

RouteResult read_branch_host(const HttpRequest& req, RequestContext& ctx) {
  if (req.path != kBranchHostPath)
    return http::HttpResponse{http::kStatusNotFound, http::kContentJson,
                              base::json::dump(base::json::Object{{"msg", kNotFoundText}, {"ok", false}})};
  return http::json_ok(base::json::dump(remote::branch_host_status(ctx.db_path)));
}

}  // namespace api
