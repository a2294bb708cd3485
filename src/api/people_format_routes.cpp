#include "api/people_format_routes.h"

#include "auth/audit.h"
#include "auth/person_login.h"
#include "base/json.h"
#include "home/usage_profile.h"
#include "http/answers.h"
#include "people_format/format.h"
#include "people_format/import_template.h"
#include "xlsx/base64.h"
#include "xlsx/writer.h"

namespace api {
namespace {

constexpr std::string_view kFormatSavedText = "匯出入格式已儲存";
constexpr std::string_view kUnreadableFormatText = "格式設定內容無效";

}  // namespace

RouteResult show_people_format(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const auto profile = home::read_usage_profile(*ctx.db);
  return http::json_ok(people_format::get_people_format(*ctx.db, profile.scenario));
}

RouteResult save_people_format(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const auto format = people_format::read_people_format(req.body_text);
  if (!format) return http::json_answer(false, kUnreadableFormatText);
  if (auto saved = people_format::save_people_format(*ctx.db, *format); !saved) {
    return http::json_answer(false, saved.error());
  }
  std::string slots;
  for (const auto& slot : format->order) slots += slot;
  (void)auth::write_audit(*ctx.db, ctx.actor(), "people_format_save", slots, "ok");
  return http::json_answer(true, kFormatSavedText);
}

RouteResult download_people_import_template(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const auto profile = home::read_usage_profile(*ctx.db);
  auto workbook = people_format::people_import_template(*ctx.db, profile.scenario);
  if (!workbook) return http::json_answer(false, workbook.error());
  return http::json_ok(base::json::dump(base::json::Object{{"ok", true},
                                                           {"name", people_format::kTemplateName},
                                                           {"mime", xlsx::kXlsxMime},
                                                           {"b64", xlsx::base64_encode(*workbook)}}));
}

}  // namespace api
