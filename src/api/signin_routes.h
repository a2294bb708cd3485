// The routes with which a client without a session gets one: the password reset by mailed
// code, the password login (handed to the remote login for tunnel connections), and the
// creation of the first administrator.
#pragma once

#include <string>

#include "api/context.h"

namespace api {

inline constexpr std::string_view kTermsVersion = "2026-11-13";
inline constexpr std::string_view kLoginOkText = "登入成功";
inline constexpr std::string_view kSetupRefusedText = "首次設定僅限本機且只能建立一次";
inline constexpr std::string_view kTermsNotAcceptedText = "請先閱讀並勾選同意使用條款";

api::RouteResult reset_start(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult reset_finish(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult local_login(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult first_setup(const api::HttpRequest& req, api::RequestContext& ctx);

}  // namespace api
