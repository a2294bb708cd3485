#include "api/branch_host_routes.h"

#include <algorithm>

#include "auth/audit.h"
#include "base/json.h"
#include "base/refusal.h"
#include "http/params.h"
#include "net/status_lines.h"
#include "remote/branch_host.h"
#include "remote/branch_host_pairing.h"

namespace api {
namespace {

using net::kNotFoundText;

std::string paired_hq(const std::string& db_path) {
  auto state = remote::load_host_state(db_path);
  return state ? state->hq : std::string();
}

// The audit target is the head office paired now, else the one paired when the request came.
RouteResult finish(RequestContext& ctx, std::string_view action, const std::string& hq_before,
                          const base::Outcome<std::string>& outcome) {
  std::string target = paired_hq(ctx.db_path);
  if (target.empty()) target = hq_before;
  (void)auth::write_audit(*ctx.db, ctx.actor(), action, target,
                          outcome ? auth::AuditWord::ok : auth::AuditWord::failed);
  if (!outcome) return outcome.error();
  return base::said(*outcome);
}

}  // namespace

RouteResult read_branch_host(const HttpRequest& req, RequestContext& ctx) {
  // The route row takes the whole family; only its own path (two slashes) has an answer, the
  // others a 404 written as the pairing answers are.
  if (std::ranges::count(req.path, '/') > 2) return base::Refusal{base::RefusalKind::not_found, std::string(kNotFoundText)};
  return remote::branch_host_status(ctx.db_path);
}

}  // namespace api

namespace api {

RouteResult pair_branch_host(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string before = paired_hq(ctx.db_path);
  return finish(ctx, "branch_host_pair", before,
                remote::pair_branch_host(*ctx.db, ctx.db_path, http::query_value(form, "text")));
}

RouteResult unpair_branch_host(const HttpRequest&, RequestContext& ctx) {
  const std::string before = paired_hq(ctx.db_path);
  return finish(ctx, "branch_host_unpair", before, remote::unpair_branch_host(ctx.db_path));
}

}  // namespace api
