// The session gate: the principal from the session cookie, and the checks that every request
// not answered by a public or sign-in route must pass: a session, the LAN-only areas of the
// remote port, the remote-support trail, the CSRF header on POST, the permission decision with
// the first-password rule, and the module switches.
#pragma once

#include <optional>
#include <string>

#include "api/context.h"
#include "auth/route_permissions.h"

namespace router {

inline constexpr std::string_view kSignInFirstText = "請先登入";
inline constexpr std::string_view kCsrfFailedText = "驗證已失效，請重新整理頁面";
inline constexpr std::string_view kChangePasswordFirstText = "請先修改初始密碼後再繼續操作（首次登入需先變更密碼）";

// Whether the request carries the session cookie of its port (without one no session is found).
bool carries_session_cookie(const api::HttpRequest& req, const api::RequestContext& ctx);
// That cookie's value, found or not.
std::optional<std::string> session_token(const api::HttpRequest& req, const api::RequestContext& ctx);

// Looks the principal up into the context; false when the database failed (the connection then
// closes without an answer). A request without a session cookie has no session, and needs no
// connection to learn it.
bool look_up_session(const api::HttpRequest& req, api::RequestContext& ctx);

// Nothing when the request may go on to its route, else how it ended.
api::StepEnd run_gate(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace router
