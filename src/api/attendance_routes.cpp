#include "api/attendance_routes.h"

#include "attendance/leave_lists.h"
#include "http/params.h"

namespace api {
namespace {

http::HttpResponse bad_request(std::string_view message) {
  return http::HttpResponse{http::kStatusBadRequest, http::kContentJson, http::json_error(false, message)};
}

}  // namespace

RouteResult list_leave_requests(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  auto range = attendance::handle_attendance_request_lists(*ctx.db, query);
  if (!range) return bad_request(range.error());
  auto list = attendance::list_leave_requests(*ctx.db, range->from, range->to);
  if (!list) return bad_request(list.error());
  return http::json_ok(std::move(*list));
}

}  // namespace api
