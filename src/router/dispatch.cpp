#include "router/dispatch.h"

#include "auth/audit.h"

namespace router {

std::string_view audit_outcome(std::string_view body) {
  if (body.find("\"confirmed\":false") != std::string_view::npos) return "sent_unconfirmed";
  if (body.find("\"ok\":true") != std::string_view::npos) return "ok";
  return "not_completed";
}

http::HttpResponse unknown_route() {
  return http::HttpResponse{http::kStatusNotFound, http::kContentPlainUtf8, std::string(kUnknownRouteText)};
}

api::StepEnd write_refusal(const api::RequestContext& ctx, std::string_view status, std::string_view text) {
  const http::HttpResponse answer = http::refusal_answer(status, text);
  return ctx.answer(answer.status, answer.content_type, answer.body);
}

base::IoStatus common_exit(const api::HttpRequest& req, api::RequestContext& ctx, std::optional<std::int64_t> actor,
                          const http::HttpResponse& answer) {
  if (req.method == "POST" && ctx.db) (void)auth::write_audit(*ctx.db, actor, "result", req.target, audit_outcome(answer.body));
  return ctx.answer(answer.status, answer.content_type, answer.body);
}

}  // namespace router
