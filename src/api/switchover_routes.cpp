#include "api/switchover_routes.h"

#include "base/json.h"
#include "http/params.h"
#include "legacy_migration/switchover.h"

namespace api {
namespace {

namespace lm = legacy_migration;

std::string_view status_of(lm::StepFault fault) {
  switch (fault) {
    case lm::StepFault::bad_request: return http::kStatusBadRequest;
    case lm::StepFault::unavailable: return http::kStatusUnavailable;
    case lm::StepFault::server_error: return http::kStatusServerError;
    case lm::StepFault::conflict: break;
  }
  return http::kStatusConflict;
}

http::HttpResponse refusal(const lm::StepRefusal& r) {
  return http::HttpResponse{status_of(r.fault), http::kContentJson, http::json_error(false, r.message)};
}

http::HttpResponse step_answer(const lm::StepResult& r) {
  if (!r) return refusal(r.error());
  return http::outcome_response(http::StepOutcome{.conflict = false, .message = *r});
}

std::expected<http::ParamMap, http::HttpResponse> form_of(const HttpRequest& req) {
  auto form = whole_body_form(req);
  if (!form)
    return std::unexpected(
        http::HttpResponse{http::kStatusUnavailable, http::kContentJson, http::json_error(false, kBodyUnreadableText)});
  return std::move(*form);
}

}  // namespace

RouteResult show_switchover_status(const HttpRequest&, RequestContext& ctx) {
  auto doc = lm::switchover_status(*ctx.db);
  if (!doc) return refusal(lm::StepRefusal{lm::StepFault::server_error, doc.error()});
  return http::json_ok(base::json::dump(*doc));
}

RouteResult detect_switchover_models(const HttpRequest&, RequestContext& ctx) {
  if (auto refused = lm::legacy_server_gate()) return refusal(*refused);
  auto detection = lm::detect_retired_models(*ctx.db, ctx.connect);
  if (!detection) return refusal(lm::StepRefusal{lm::StepFault::server_error, detection.error()});
  return http::json_ok(base::json::dump(lm::detection_json(*detection)));
}

RouteResult choose_switchover_model(const HttpRequest& req, RequestContext& ctx) {
  auto form = form_of(req);
  if (!form) return form.error();
  return step_answer(lm::choose_model(*ctx.db, http::query_value(*form, "key"), http::query_value(*form, "model"),
                                      ctx.actor()));
}

RouteResult bind_switchover_area(const HttpRequest& req, RequestContext& ctx) {
  auto form = form_of(req);
  if (!form) return form.error();
  return step_answer(
      lm::bind_area(*ctx.db, http::query_value(*form, "area"), http::query_value(*form, "port"), ctx.actor()));
}

RouteResult catch_up_switchover(const HttpRequest&, RequestContext& ctx) {
  if (auto refused = lm::legacy_server_gate()) return refusal(*refused);
  return step_answer(lm::catch_up(*ctx.db, ctx.actor()));
}

RouteResult activate_switchover(const HttpRequest& req, RequestContext& ctx) {
  auto form = form_of(req);
  if (!form) return form.error();
  if (auto refused = lm::legacy_server_gate()) return refusal(*refused);
  return step_answer(lm::activate(*ctx.db, http::query_value(*form, "keys"), ctx.actor()));
}

}  // namespace api
