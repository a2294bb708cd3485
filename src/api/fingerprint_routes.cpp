#include "api/fingerprint_routes.h"

#include "api/device_forms.h"
#include "base/parse.h"
#include "fingerprints/fingerprint_console.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::int64_t kDefaultItemLimit = 200;

http::ParamMap body_form(const HttpRequest& req) { return http::parse_query(req.body_text); }

std::int64_t int_or(const http::ParamMap& q, std::string_view name, std::int64_t fallback) {
  const std::string* v = http::find_param(q, name);
  auto n = v ? base::parse_i64(*v) : std::nullopt;
  return n.value_or(fallback);
}

// The job number of the form: none when missing or not a number.
std::optional<std::int64_t> job_id(const http::ParamMap& form) {
  const std::string* v = http::find_param(form, "id");
  return v ? base::parse_i64(*v) : std::nullopt;
}

// The people chosen and then the target card machines, each refused as the form gave it.
base::Outcome<fingerprints::BatchChoice> batch_choice(const http::ParamMap& form) {
  auto people = http::parse_user_list_param(form);
  if (!people) return base::refuse(base::RefusalKind::invalid_input, people.error());
  auto targets = target_selection(form);
  if (!targets) return std::unexpected(targets.error());
  return fingerprints::BatchChoice{std::move(*people), std::move(*targets)};
}

// A job that does not exist is answered as a failed read is.
base::Refusal no_such_job() { return base::Refusal{base::RefusalKind::storage, std::string(http::kReadFailedText)}; }

}  // namespace

RouteResult list_fingerprint_vault(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(fingerprints::list_fingerprint_vault(*ctx.db));
}

RouteResult list_fingerprint_jobs(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(fingerprints::fingerprint_job_list(*ctx.db));
}

RouteResult list_fingerprint_job_items(const HttpRequest& req, RequestContext& ctx) {
  // A job that does not exist and a failed read give the same 500 answer; an id that is no
  // number, or a number below 1 that no job can have, is the client's mistake, and says so.
  const auto q = http::parse_query(req.query);
  const std::string* id_text = http::find_param(q, "id");
  auto id = id_text ? base::parse_i64(*id_text) : std::nullopt;
  if (!id || *id < 1) return base::Refusal{base::RefusalKind::invalid_input, std::string(fingerprints::kBadJobId)};
  auto exists = fingerprints::fingerprint_job_exists(*ctx.db, *id);
  if (!exists) return document_or_500(std::unexpected(exists.error()));
  if (!*exists) return no_such_job();
  return document_or_500(
      fingerprints::list_fingerprint_job_items(*ctx.db, *id, int_or(q, "offset", 0), int_or(q, "limit", kDefaultItemLimit)));
}

RouteResult capture_fingerprints(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  auto people = http::parse_user_list_param(form);
  if (!people) return base::Refusal{base::RefusalKind::invalid_input, people.error()};
  return outcome_result(
      fingerprints::capture_fingerprint(*ctx.db, std::string(http::query_value(form, "source")), *people, ctx.actor()));
}

RouteResult preflight_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  auto choice = batch_choice(body_form(req));
  if (!choice) return choice.error();
  return outcome_result(fingerprints::handle_fingerprint_batch_preflight(*ctx.db, *choice));
}

RouteResult create_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  auto choice = batch_choice(body_form(req));
  if (!choice) return choice.error();
  return outcome_result(fingerprints::create_fingerprint_batch(*ctx.db, *choice, ctx.actor()));
}

RouteResult reconcile_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(fingerprints::reconcile_fingerprint_batch(*ctx.db, job_id(body_form(req)), ctx.actor()));
}

RouteResult cancel_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(fingerprints::cancel_fingerprint_batch(*ctx.db, job_id(body_form(req)), ctx.actor()));
}

RouteResult delete_vault_template(const HttpRequest& req, RequestContext& ctx) {
  return outcome_result(
      fingerprints::delete_vault_template(*ctx.db, http::query_value(body_form(req), "user_no"), ctx.actor()));
}

RouteResult copy_fingerprints(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = body_form(req);
  const fingerprints::DirectCopy copy{base::parse_u32(http::query_value(form, "source_user")),
                                    base::parse_u32(http::query_value(form, "target_user")),
                                    std::string(http::query_value(form, "source_device")),
                                    std::string(http::query_value(form, "target_device"))};
  return outcome_result(fingerprints::copy_fingerprint(ctx.devices, copy));
}

}  // namespace api
