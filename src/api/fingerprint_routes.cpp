#include "api/fingerprint_routes.h"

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

// The answer a failed read gives, for a bad id or a job that does not exist.
http::HttpResponse no_such_job() { return http::refusal_answer(http::kStatusServerError, http::kReadFailedText); }

}  // namespace

RouteResult list_fingerprint_vault(const HttpRequest&, RequestContext& ctx) {
  return http::respond_json_or_500(fingerprints::list_fingerprint_vault(*ctx.db));
}

RouteResult list_fingerprint_jobs(const HttpRequest&, RequestContext& ctx) {
  return http::respond_json_or_500(fingerprints::fingerprint_job_list(*ctx.db));
}

RouteResult list_fingerprint_job_items(const HttpRequest& req, RequestContext& ctx) {
  // A bad id, a job that does not exist and a failed read all give the same 500 answer.
  const auto q = http::parse_query(req.query);
  const std::string* id_text = http::find_param(q, "id");
  auto id = id_text ? base::parse_i64(*id_text) : std::nullopt;
  if (!id) return no_such_job();
  auto exists = fingerprints::fingerprint_job_exists(*ctx.db, *id);
  if (!exists) return http::respond_json_or_500(std::unexpected(exists.error()));
  if (!*exists) return no_such_job();
  return http::respond_json_or_500(
      fingerprints::list_fingerprint_job_items(*ctx.db, *id, int_or(q, "offset", 0), int_or(q, "limit", kDefaultItemLimit)));
}

RouteResult capture_fingerprints(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::capture_fingerprint(*ctx.db, body_form(req), ctx.actor()));
}

RouteResult preflight_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::handle_fingerprint_batch_preflight(*ctx.db, body_form(req)));
}

RouteResult create_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::create_fingerprint_batch(*ctx.db, body_form(req), ctx.actor()));
}

RouteResult reconcile_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::reconcile_fingerprint_batch(*ctx.db, body_form(req), ctx.actor()));
}

RouteResult cancel_fingerprint_batch(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::cancel_fingerprint_batch(*ctx.db, body_form(req), ctx.actor()));
}

RouteResult delete_vault_template(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::delete_vault_template(*ctx.db, body_form(req), ctx.actor()));
}

RouteResult copy_fingerprints(const HttpRequest& req, RequestContext& ctx) {
  return http::json_ok(fingerprints::copy_fingerprint(ctx.devices, body_form(req)));
}

}  // namespace api
