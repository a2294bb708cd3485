#include "api/person_login_routes.h"

#include <optional>
#include <string>
#include <string_view>

#include "auth/person_login.h"
#include "base/json.h"
#include "http/params.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kChoosePersonFirst = "請先選擇人員";

// Every refusal of these routes is answered as bad input, whatever its kind.
base::Refusal refusal(std::string_view message) {
  return base::Refusal{base::RefusalKind::invalid_input, std::string(message)};
}

RouteResult answer(std::string_view message, const std::optional<std::string>& one_time_password) {
  return base::answer_with_ok(true, json::Object{{"msg", message}, {"one_time_password", one_time_password}});
}

// A plain decimal position; blank is no choice.
std::optional<std::uint32_t> person_field(const http::ParamMap& form) {
  const std::string_view raw = http::query_value(form, "user_no");
  return raw.empty() ? std::nullopt : base::parse_u32(raw);
}

}  // namespace

RouteResult read_person_login(const HttpRequest& req, RequestContext& ctx) {
  const auto user_no = person_field(http::parse_query(req.query));
  if (!user_no) return refusal(kChoosePersonFirst);
  auto status = auth::person_login_status(*ctx.db, principal(ctx).permissions, *user_no);
  if (!status) return refusal(status.error().text);
  return std::move(*status);
}

RouteResult save_person_login(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const auto user_no = person_field(form);
  if (!user_no) return refusal(kChoosePersonFirst);
  auto saved = auth::save_person_account(*ctx.db, principal(ctx), *user_no, http::query_value(form, "login"));
  if (!saved) return refusal(saved.error().text);
  return answer(saved->message, saved->one_time_password);
}

RouteResult reset_person_login_password(const HttpRequest& req, RequestContext& ctx) {
  const auto user_no = person_field(http::parse_query(req.body_text));
  if (!user_no) return refusal(kChoosePersonFirst);
  auto reset = auth::reset_person_password(*ctx.db, principal(ctx), *user_no);
  if (!reset) return refusal(reset.error().text);
  return answer(auth::kOneTimePasswordIssued, *reset);
}

}  // namespace api
