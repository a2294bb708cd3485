#include "api/door_routes.h"

#include "access/door_actions.h"
#include "api/device_forms.h"
#include "http/params.h"

namespace api {

RouteResult read_door_status(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(access_rights::door_status(*ctx.db, ctx.devices, http::query_value(http::parse_query(req.query), "device")));
}

RouteResult send_door_command(const HttpRequest& req, RequestContext& ctx) {
  const auth::AccountSession& who = principal(ctx);
  return outcome_result(access_rights::door_command(*ctx.db, ctx.devices, door_command(http::parse_query(req.body_text)), who.id,
                                                  who.username));
}

RouteResult list_held_doors(const HttpRequest&, RequestContext& ctx) {
  return outcome_result(access_rights::door_held_status(*ctx.db));
}

}  // namespace api
