/*
 * Carries the console's switchover requests to the legacy migration code and turns each result
 * into an answer. Handlers that need input read the whole form before anything else, pass its
 * fields on as text for the migration code to judge, and name the acting account. Refusals from
 * the steps go through step_answer, which narrows their kinds; refusals from the gate, the form
 * reader, the status and the detection keep their own kind.
 */
#include "api/switchover_routes.h"

#include "base/json.h"
#include "http/params.h"
#include "legacy_migration/switchover.h"

namespace api {
namespace {

namespace lm = legacy_migration;

// The page reads a refused step as a conflict (409), whatever stopped it, unless the step could not
// take its input (400).
base::Refusal step_refusal(const base::Refusal& r) {
  using base::RefusalKind;
  // A storage failure, for example, leaves here as a conflict with its text unchanged.
  return base::Refusal{r.kind == RefusalKind::invalid_input ? RefusalKind::invalid_input : RefusalKind::conflict, r.text};
}

RouteResult step_answer(const base::Outcome<std::string>& r) {
  if (!r) return step_refusal(r.error());
  return base::said(*r);
}

base::Outcome<http::ParamMap> form_of(const HttpRequest& req) {
  auto form = whole_body_form(req);
  // The handlers return this refusal directly, past step_refusal, so an unreadable body stays
  // unavailable instead of turning into a conflict.
  if (!form) return base::refuse(base::RefusalKind::unavailable, kBodyUnreadableText);
  return std::move(*form);
}

}  // namespace

RouteResult show_switchover_status(const HttpRequest&, RequestContext& ctx) {
  auto doc = lm::switchover_status(*ctx.db);
  if (!doc) return doc.error();
  return std::move(*doc);
}

RouteResult detect_switchover_models(const HttpRequest&, RequestContext& ctx) {
  if (auto refused = lm::legacy_server_gate()) return *refused;
  auto detection = lm::detect_retired_models(*ctx.db, ctx.connect);
  if (!detection) return detection.error();
  return lm::detection_json(*detection);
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
  if (auto refused = lm::legacy_server_gate()) return *refused;
  return step_answer(lm::catch_up(*ctx.db, ctx.actor()));
}

RouteResult activate_switchover(const HttpRequest& req, RequestContext& ctx) {
  auto form = form_of(req);
  if (!form) return form.error();
  if (auto refused = lm::legacy_server_gate()) return *refused;
  return step_answer(lm::activate(*ctx.db, http::query_value(*form, "keys"), ctx.actor()));
}

}  // namespace api
