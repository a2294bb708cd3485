/*
 * Turns handler results into HTTP answers paired with an audit outcome, and writes them out. A
 * result goes through answer_of and then common_exit, while write_refusal answers at once and adds
 * no audit row.
 */
#include "router/dispatch.h"

#include "auth/audit.h"

namespace router {

// Done and Pass must be dealt with before this call: neither matches a branch, and the final
// std::get would throw.
Answer answer_of(const http::RefusalRule& rule, api::RouteResult result) {
  using base::AuditOutcome;
  if (auto* raw = std::get_if<http::HttpResponse>(&result)) return {std::move(*raw), AuditOutcome::not_completed};
  if (const auto* refusal = std::get_if<base::Refusal>(&result))
    return {http::refusal_answer(rule, *refusal), AuditOutcome::not_completed};
  // A sentence with ok false still goes out at 200; only the envelope and the audit outcome show
  // that the operation did not complete.
  if (const auto* said = std::get_if<base::Sentence>(&result))
    return {http::json_ok(http::envelope(said->ok, said->text, rule.quotes, {}, rule.order)),
            said->ok ? AuditOutcome::ok : AuditOutcome::not_completed};
  auto& doc = std::get<base::Document>(result);
  // Copied out first, because the document is moved from on the next line.
  const base::AuditOutcome outcome = doc.outcome;
  return {http::json_ok(http::document_text(std::move(doc))), outcome};
}

http::HttpResponse unknown_route() {
  return http::HttpResponse{http::kStatusNotFound, http::kContentPlainUtf8, std::string(kUnknownRouteText)};
}

api::StepEnd write_refusal(const api::RequestContext& ctx, std::string_view status, std::string_view text) {
  const http::HttpResponse answer = http::refusal_answer(status, text);
  return ctx.answer(answer.status, answer.content_type, answer.body);
}

base::IoStatus common_exit(const api::HttpRequest& req, api::RequestContext& ctx, std::optional<std::int64_t> actor,
                          const Answer& answer) {
  // Without a connection the audit row is skipped and the answer still goes out.
  if (req.method == "POST" && ctx.db) (void)auth::write_audit(*ctx.db, actor, "result", req.target, answer.outcome);
  const http::HttpResponse& a = answer.response;
  return ctx.answer(a.status, a.content_type, a.body);
}

}  // namespace router
