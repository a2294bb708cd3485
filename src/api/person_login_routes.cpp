#include "api/person_login_routes.h"

#include "auth/person_login.h"
#include "schema/open.h"
#include "base/json.h"
#include "http/params.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kStatusPath = "/api/people/login";
constexpr std::string_view kSavePath = "/api/people/login/save";
constexpr std::string_view kResetPath = "/api/people/login/reset";

http::HttpResponse refusal(std::string_view message) {
  return {http::kStatusBadRequest, http::kContentJson, http::json_error(false, message)};
}

http::HttpResponse answer(std::string_view message, const std::optional<std::string>& one_time_password) {
  json::Value password = one_time_password ? json::Value(*one_time_password) : json::Value();
  return {http::kStatusOk, http::kContentJson,
          json::dump(json::Object{{"msg", message}, {"ok", true}, {"one_time_password", std::move(password)}})};
}

}  // namespace

std::optional<http::HttpResponse> person_login_route(const std::string& db_path, const auth::AccountSession& session,
                                                    std::string_view path, std::string_view params) {
  if (path != kStatusPath && path != kSavePath && path != kResetPath) return std::nullopt;
  const http::ParamMap form = http::parse_query(params);
  auto db = schema::open_db(db_path);
  if (!db) return refusal(db.error().display());
  const std::string_view raw = http::query_value(form, "user_no");
  const auto user_no = raw.empty() ? std::nullopt : base::parse_u32(raw);
  if (!user_no) return refusal(kChoosePersonFirst);

  if (path == kStatusPath) {
    auto status = auth::person_login_status(*db, session.permissions, *user_no);
    if (!status) return refusal(status.error());
    return http::HttpResponse{http::kStatusOk, http::kContentJson, std::move(*status)};
  }
  if (path == kSavePath) {
    auto saved = auth::save_person_account(*db, session, *user_no, http::query_value(form, "login"));
    if (!saved) return refusal(saved.error());
    return answer(saved->message, saved->one_time_password);
  }
  auto reset = auth::reset_person_password(*db, session, *user_no);
  if (!reset) return refusal(reset.error());
  return answer(auth::kOneTimePasswordIssued, *reset);
}

}  // namespace api
