/*
 * Answers both self-service payslip requests the same way: the person comes from the signed-in
 * account, an account without one is refused before the database is touched, and the payroll
 * outcome is turned into the answer.
 */
#include "api/payslip_routes.h"

#include "auth/account_texts.h"
#include "base/parse.h"
#include "http/params.h"
#include "payroll/payslips.h"

namespace api {
namespace {

using auth::kNotLinkedText;

RouteResult answer(base::Outcome<base::Document> view) { return outcome_result(std::move(view)); }

base::Refusal not_linked() { return refused(kNotLinkedText); }

}  // namespace

RouteResult list_own_payslips(const HttpRequest&, RequestContext& ctx) {
  const std::optional<std::int64_t> person = principal(ctx).person_id;
  if (!person) return not_linked();
  return answer(payroll::self_payslips(*ctx.db, *person));
}

RouteResult open_own_payslip(const HttpRequest& req, RequestContext& ctx) {
  const std::optional<std::int64_t> person = principal(ctx).person_id;
  if (!person) return not_linked();
  // A run_id that does not parse becomes 0 and is still looked up.
  const std::int64_t run_id = base::parse_i64(http::query_value(http::parse_query(req.query), "run_id")).value_or(0);
  return answer(payroll::self_payslip(*ctx.db, *person, run_id));
}

}  // namespace api
