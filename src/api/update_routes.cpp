/*
 * Lets the console read the update status, store the update mode and window, and ask for a check
 * at once. The settings travel as raw form text, and the update code decides whether they are
 * valid. A completed check ends in one of three messages, chosen by the kind of finding; a failed
 * one returns its refusal.
 */
#include "api/update_routes.h"

#include <fmt/format.h>

#include "http/answers.h"
#include "http/params.h"
#include "update/update.h"
#include "update/update_check.h"
#include "update/update_settings.h"

namespace api {
namespace {

constexpr auto kNewVersionTemplate = FMT_STRING("已取得版本資訊：最新版本 {}");
constexpr std::string_view kNothingNewText = "目前沒有新版";
constexpr std::string_view kStandbyText = "本機開發更新來源目前待命，發佈時會自動啟動。";

}  // namespace

RouteResult show_update_status(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(update::update_status(*ctx.db));
}

RouteResult save_update_settings(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto saved = update::save_update_settings(*ctx.db, http::param_str(form, "mode"), http::param_str(form, "window"));
  if (!saved) return saved.error();
  return base::said(update::kSettingsSavedText);
}

RouteResult check_for_update(const HttpRequest&, RequestContext& ctx) {
  auto found = update::check_for_update(*ctx.db, ctx.db_path);
  if (!found) return found.error();
  // With no default case, a compiler that warns about unhandled enumerators points here when a
  // kind is added.
  switch (found->kind) {
    case update::UpdateFinding::Kind::newer:
      return base::said(fmt::format(kNewVersionTemplate, found->version));
    case update::UpdateFinding::Kind::standby:
      return base::said(kStandbyText);
    case update::UpdateFinding::Kind::nothing_new:
      break;
  }
  return base::said(kNothingNewText);
}

}  // namespace api
