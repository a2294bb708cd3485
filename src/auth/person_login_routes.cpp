/*
 * Serves the three login-account paths of a person: it parses the parameters, opens the database,
 * requires a valid user_no and passes the request on. Permission checks are left to the called
 * functions, and their refusals become error answers here.
 */
#include "auth/person_login_routes.h"

#include "auth/person_login.h"
#include "db/open.h"
#include "web/json.h"
#include "web/params.h"

namespace auth {
namespace {

namespace json = web::json;

constexpr std::string_view kStatusPath = "/api/people/login";
constexpr std::string_view kSavePath = "/api/people/login/save";
constexpr std::string_view kResetPath = "/api/people/login/reset";

// Takes only the text, so forbidden, not found and storage refusals all go out with the same
// bad-request status.
web::HttpResponse refusal(std::string_view message) {
  return {web::kStatusBadRequest, web::kContentJson, web::json_error(false, message)};
}

web::HttpResponse answer(std::string_view message, const std::optional<std::string>& one_time_password) {
  // The key is present in every such answer, with null when no password was issued.
  json::Value password = one_time_password ? json::Value(*one_time_password) : json::Value();
  return {web::kStatusOk, web::kContentJson,
          json::dump(json::Object{{"msg", message}, {"ok", true}, {"one_time_password", std::move(password)}})};
}

}  // namespace

std::optional<web::HttpResponse> person_login_route(const std::string& db_path, const AccountSession& session,
                                                    std::string_view path, std::string_view params) {
  // An empty result means the path is not handled here; it is returned before the database is
  // opened.
  if (path != kStatusPath && path != kSavePath && path != kResetPath) return std::nullopt;
  const web::ParamMap form = web::parse_query(params);
  auto db = db::open_db(db_path);
  if (!db) return refusal(db.error().display());
  const std::string_view raw = web::query_value(form, "user_no");
  // A missing number and an unreadable one get the same refusal.
  const auto user_no = raw.empty() ? std::nullopt : web::parse_u32(raw);
  if (!user_no) return refusal(kChoosePersonFirst);

  if (path == kStatusPath) {
    auto status = person_login_status(*db, session.permissions, *user_no);
    if (!status) return refusal(status.error());
    return web::HttpResponse{web::kStatusOk, web::kContentJson, std::move(*status)};
  }
  if (path == kSavePath) {
    auto saved = save_person_account(*db, session, *user_no, web::query_value(form, "login"));
    if (!saved) return refusal(saved.error());
    return answer(saved->message, saved->one_time_password);
  }
  // Only kResetPath can reach this point.
  auto reset = reset_person_password(*db, session, *user_no);
  if (!reset) return refusal(reset.error());
  return answer(kOneTimePasswordIssued, *reset);
}

}  // namespace auth
