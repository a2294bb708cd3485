#include "api/home_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/strings.h"
#include "home/home_overview.h"
#include "home/wizard.h"
#include "http/params.h"
#include "todos/home_sections.h"

namespace api {
namespace {

constexpr std::string_view kProgressBadText = "設定資料格式無效";
constexpr std::string_view kProgressSavedText = "設定進度已儲存";
constexpr std::string_view kCompanySavedText = "公司資料與換日時間已保存";
constexpr std::string_view kProgressAudit = "step={}; completed={}";
constexpr std::string_view kCompanyAudit = "company_name={}; cutoff={}";

}  // namespace

RouteResult read_home_overview(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(home::overview_api(*ctx.db, principal(ctx), todos::home_overview_parts()));
}

RouteResult read_wizard_progress(const HttpRequest&, RequestContext& ctx) {
  auto state = home::setup_wizard_state(*ctx.db);
  if (!state) return Done{};
  return base::document(home::wizard_state_json(*state));
}

RouteResult save_wizard_progress(const HttpRequest& req, RequestContext& ctx) {
  auto state = home::parse_wizard_state(req.body_text);
  if (!state) return base::refuse(base::RefusalKind::invalid_input, kProgressBadText).error();
  db::Db& db = *ctx.db;
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  if (auto saved = home::save_wizard_progress(db, *state); !saved) return saved.error();
  const std::string target = fmt::format(kProgressAudit, state->step, state->completed ? "true" : "false");
  if (auto a = auth::write_audit(db, ctx.actor(), "setup_wizard_save", target, auth::AuditWord::ok); !a)
    return db::refused(a.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::said(kProgressSavedText);
}

RouteResult read_wizard_company(const HttpRequest&, RequestContext& ctx) {
  auto status = home::setup_wizard_status(*ctx.db);
  if (!status) return Done{};
  return std::move(*status);
}

RouteResult save_wizard_company(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const std::string_view name = http::query_value(form, "company_name");
  const std::string_view cutoff = http::query_value(form, "attendance_day_cutoff");
  db::Db& db = *ctx.db;
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  if (auto saved = home::save_wizard_company(db, name, cutoff); !saved) return saved.error();
  const std::string target = fmt::format(kCompanyAudit, base::trim_space(name), cutoff);
  if (auto a = auth::write_audit(db, ctx.actor(), "setup_wizard_company_save", target, auth::AuditWord::ok); !a)
    return db::refused(a.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::said(kCompanySavedText);
}

RouteResult detect_legacy_software(const HttpRequest&, RequestContext&) {
  return base::document(base::json::dump(home::detect_legacy_install()));
}

}  // namespace api
