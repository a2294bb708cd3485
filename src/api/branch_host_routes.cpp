#include "api/branch_host_routes.h"

#include <algorithm>

#include "base/json.h"
#include "remote/branch_host.h"

namespace api {
namespace {

constexpr std::string_view kNotFoundText = "Not found";

}  // namespace

RouteResult read_branch_host(const HttpRequest& req, RequestContext& ctx) {
  // The route row takes the whole family; only its own path (two slashes) has an answer.
  if (std::ranges::count(req.path, '/') > 2)
    return http::HttpResponse{http::kStatusNotFound, http::kContentJson,
                              base::json::dump(base::json::Object{{"msg", kNotFoundText}, {"ok", false}})};
  return http::json_ok(base::json::dump(remote::branch_host_status(ctx.db_path)));
}

}  // namespace api
