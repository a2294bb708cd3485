/*
 * Hands the notification page's requests to the notify code, with the database and its path. The
 * view is returned directly; the save and the test send pass their outcome through audited, which
 * records success or failure and then answers with the message or the refusal.
 */
#include "api/notify_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "http/answers.h"
#include "http/params.h"
#include "notify/notify_settings.h"

namespace api {
namespace {

constexpr auto kSettingsTarget = FMT_STRING("enabled={};off={};extra={}");

// The audit row follows the outcome, outside the save's transaction.
RouteResult audited(RequestContext& ctx, std::string_view action, std::string_view target,
                    const base::Outcome<std::string>& result) {
  (void)auth::write_audit(*ctx.db, ctx.actor(), action, target, result ? auth::AuditWord::ok : auth::AuditWord::failed);
  if (result) return base::said(*result);
  return result.error();
}

}  // namespace

RouteResult show_notify_settings(const HttpRequest&, RequestContext& ctx) {
  return notify::load_notify_view(*ctx.db, ctx.db_path);
}

RouteResult save_notify_settings(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string_view enabled = http::query_value(form, "enabled");
  const std::string_view off = http::query_value(form, "off");
  const std::string_view extra = http::query_value(form, "extra");
  // The two switches count as on only for the exact value "1"; an absent field or "true" means
  // off.
  auto result = notify::save_cloud_notify_choices(*ctx.db, ctx.db_path, enabled == "1", off, extra,
                                                  http::query_value(form, "recipients"),
                                                  http::query_value(form, "admins") == "1");
  // The target keeps the texts as sent, for example enabled=1;off=;extra= when both lists are
  // empty. Recipients and admins are not part of it.
  return audited(ctx, "notify_settings", fmt::format(kSettingsTarget, enabled, off, extra), result);
}

RouteResult send_notify_test(const HttpRequest&, RequestContext& ctx) {
  return audited(ctx, "notify_test", "", notify::send_test_notification(*ctx.db, ctx.db_path));
}

}  // namespace api
