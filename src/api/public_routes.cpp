#include "api/public_routes.h"

#include "base/json.h"
#include "cloud/cloud_state.h"
#include "cloud/site_identity.h"
#include "db/damaged_file.h"
#include "event/collection_pause.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kContinuousMode = "continuous";
constexpr std::string_view kRedirectContentType = "text/plain; charset=utf-8";
constexpr std::string_view kWorkbenchLocation = "Location: /#attendance/";

}  // namespace

const std::string_view kLanHelpPage = R"html(<!doctype html>
<html lang="zh-Hant">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>安裝 Orvi Access 憑證</title>
<style>body{font-family:system-ui,sans-serif;max-width:40rem;margin:2rem auto;padding:0 1rem;line-height:1.6;color:#1f2933}h1{font-size:1.4rem}h2{font-size:1.1rem;margin-top:1.5rem}.button{display:inline-block;padding:.6rem 1.2rem;background:#2563eb;color:#fff;border-radius:.4rem;text-decoration:none}</style>
</head>
<body>
<h1>第一次用手機或電腦連線</h1>
<p>這台主機使用公司內部自己產生的安全憑證。每台裝置只要安裝一次，之後連線就不會再出現警告。</p>
<p><a class="button" href="/lan/ca.cer">下載憑證</a></p>
<h2>iPhone／iPad</h2>
<ol><li>用 Safari 開啟本頁並按「下載憑證」，選「允許」。</li><li>到「設定 → 一般 → VPN 與裝置管理」安裝「Orvi Access 本機根憑證」。</li><li>到「設定 → 一般 → 關於本機 → 憑證信任設定」，打開這張憑證的完全信任。</li></ol>
<h2>Android</h2>
<ol><li>按「下載憑證」。</li><li>到「設定 → 安全性 → 加密與憑證 → 安裝憑證 → CA 憑證」，選剛下載的檔案。</li></ol>
<h2>Windows 電腦</h2>
<ol><li>按「下載憑證」並開啟檔案，選「安裝憑證」。</li><li>選「本機電腦」→「將所有憑證放入以下的存放區」→「受信任的根憑證授權單位」→ 完成。</li></ol>
<p>安裝前可請管理者核對憑證指紋（在「設定 → 內網存取」）。完成後回到<a href="/login">登入頁</a>。</p>
</body>
</html>
)html";

RouteResult health_probe(const HttpRequest&, RequestContext& ctx) {
  const bool remote = ctx.remote();
  base::json::Object o;
  // Collection paused for the database, in words, only while it is: the probe itself stays ok
  // (the service answers), and reads as before while collection runs.
  if (auto pause = event::database_pause()) o["collection_pause"] = pause->text;
  // The database file found damaged, or moved under the program, in words, for as long as it is
  // marked.
  if (auto stop = db::stop_of(ctx.db_path))
    o[*stop == db::FileStop::moved ? "database_moved" : "database_damaged"] =
        std::string(*stop == db::FileStop::moved ? db::kMovedFileText : db::kDamagedFileText);
  o["hw_code"] = remote ? std::string() : cloud::hardware_code();
  o["mode"] = kContinuousMode;
  o["remote"] = remote;
  o["requires_setup"] = !remote && ctx.needs_setup;
  o["reset"] = cloud::load_cloud_state(ctx.db_path).has_value();
  o["version"] = ORVI_VERSION;
  return Done{
      ctx.answer(http::kStatusOk, http::kContentJson, http::document_text(base::answer_with_ok(true, std::move(o))))};
}

RouteResult workbench_redirect(const HttpRequest& req, RequestContext& ctx) {
  const auto params = http::parse_query(req.query);
  const std::string_view view = http::query_value(params, "view") == "daily" ? "daily" : "schedule";
  const std::string extra = std::string(kWorkbenchLocation) + std::string(view) + "\r\nCache-Control: no-store\r\n";
  // A redirect, with its Location line: no envelope, so written here.
  return Done{ctx.answer(http::kStatusFound, kRedirectContentType, "", extra)};
}

RouteResult lan_help_page(const HttpRequest&, RequestContext& ctx) {
  return Done{ctx.answer(http::kStatusOk, http::kContentHtml, kLanHelpPage)};
}

}  // namespace api
