// The console routes of a person's login account: GET /api/people/login,
// POST /api/people/login/save and POST /api/people/login/reset.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/principal.h"
#include "http/answers.h"

namespace api {

inline constexpr std::string_view kChoosePersonFirst = "請先選擇人員";

// One shared entry: parses `params` (the query of the GET, the form body of the POSTs), opens
// the database, runs the operation named by `path` for the session and shapes the answer.
// None for any other path.
std::optional<http::HttpResponse> person_login_route(const std::string& db_path, const auth::AccountSession& session,
                                                    std::string_view path, std::string_view params);

}  // namespace api
