// The tray companion's routes: its status, whether a restart may go ahead, and the safety
// backup before it closes the service. Answered before any session, to this machine only; the
// close only to the tray, which proves itself with its token.
#pragma once

#include "api/context.h"

namespace api {

api::RouteResult tray_status_route(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult tray_restart_preflight(const api::HttpRequest& req, api::RequestContext& ctx);
api::RouteResult tray_prepare_close(const api::HttpRequest& req, api::RequestContext& ctx);

inline constexpr std::string_view kTrayLocalOnlyText = "此狀態僅限本機讀取";
inline constexpr std::string_view kTrayUnreadableText = "狀態暫時無法讀取";
inline constexpr std::string_view kTrayOnlyText = "只有本機的 Orvi Access 圖示程式可以要求關閉服務；沒有任何變更";

}  // namespace api
