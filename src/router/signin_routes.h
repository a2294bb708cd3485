// The routes with which a client without a session gets one: the password reset by mailed
// code, the password login on connections that did not come through the tunnel, and the
// creation of the first administrator.
#pragma once

#include <string>

#include "router/request.h"

namespace router {

inline constexpr std::string_view kTermsVersion = "2026-11-13";
inline constexpr std::string_view kLoginOkText = "登入成功";
inline constexpr std::string_view kSetupRefusedText = "首次設定僅限本機且只能建立一次";
inline constexpr std::string_view kTermsNotAcceptedText = "請先閱讀並勾選同意使用條款";

// Who the client is for limits and audit rows: the tunnel's client, the trusted proxy's
// forwarded client, or the client address.
std::string client_text(const HttpRequest& req, const RequestContext& ctx);

// The Set-Cookie line of a cookie the router sets, with "; Secure" on a secure connection.
std::string set_cookie_line(const RequestContext& ctx, std::string_view cookie);

RouteResult reset_start(const HttpRequest& req, RequestContext& ctx);
RouteResult reset_finish(const HttpRequest& req, RequestContext& ctx);
RouteResult local_login(const HttpRequest& req, RequestContext& ctx);
RouteResult first_setup(const HttpRequest& req, RequestContext& ctx);

}  // namespace router
