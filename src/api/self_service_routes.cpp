/*
 * Reads and saves the self-service switches together with the approval flow. A save first checks
 * the account's permissions against every field name sent, then parses the fields, and only then
 * opens one transaction for all the writes. Each return before the commit abandons that
 * transaction.
 */
#include "api/self_service_routes.h"

#include <fmt/format.h>

#include "attendance/requests/approval_settings.h"
#include "auth/audit.h"
#include "base/parse.h"
#include "home/self_service.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kSavedText = "設定已儲存；立即生效";
constexpr std::string_view kSaveAction = "self_service_save";
constexpr std::string_view kFlowSaveAction = "approval_flow_save";
constexpr std::string_view kFlowTarget = "levels={};overdue_days={}";
// The largest value a std::uint8_t holds. Without this bound the cast in flow_fields would turn
// 256 into 0.
constexpr std::uint32_t kMaxLevelsValue = 255;

// Both flow settings, when both fields are given and read as numbers; otherwise the stored flow
// stays as it is.
struct FlowFields {
  std::uint8_t levels = 0;
  std::uint32_t overdue_days = 0;
};
std::optional<FlowFields> flow_fields(const http::ParamMap& form) {
  const std::string* levels = http::find_param(form, attendance::kApprovalLevelsKey);
  const std::string* days = http::find_param(form, attendance::kApprovalOverdueDaysKey);
  if (!levels || !days) return std::nullopt;
  const auto l = base::parse_u32(*levels);
  const auto d = base::parse_u32(*days);
  // Levels "2" with days "3" give {2, 3}. Levels "256", or days that are no number, give nothing,
  // and the save goes on with the switches alone.
  if (!l || *l > kMaxLevelsValue || !d) return std::nullopt;
  return FlowFields{static_cast<std::uint8_t>(*l), *d};
}

}  // namespace

RouteResult read_self_service_settings(const HttpRequest&, RequestContext& ctx) {
  return home::self_service_settings_json(*ctx.db);
}

RouteResult save_self_service_settings(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const auth::AccountSession& p = principal(ctx);
  db::Db& db = *ctx.db;
  std::vector<std::string> given;
  for (const auto& [name, value] : form) given.push_back(name);
  // The check sees names only, so a field counts even when its value is blank. It runs before the
  // transaction, so the denied row below is not rolled back with it; that row's own failure is
  // ignored, since the answer is a refusal either way.
  if (auto refusal = home::self_service_form_refusal(p.permissions, given)) {
    (void)auth::write_audit(db, p.id, kSaveAction, *refusal, auth::AuditWord::denied);
    return refused(*refusal);
  }
  std::vector<std::string_view> names;
  for (const auto& s : auth::SELF_SERVICE_SWITCHES) names.push_back(s.name);
  const auto switches = http::first_flag_param(form, names);
  const auto flow = flow_fields(form);

  // The flow, its audit row, the switches and theirs land together: a failure anywhere leaves
  // the settings as they were.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  if (flow) {
    if (auto saved = attendance::save_approval_settings(db, flow->levels, flow->overdue_days); !saved)
      return saved.error();
    const std::string target = fmt::format(kFlowTarget, static_cast<unsigned>(flow->levels), flow->overdue_days);
    // Unlike the denied row, a failure here ends the save: the flow does not change without its
    // audit row.
    if (auto a = auth::write_audit(db, p.id, kFlowSaveAction, target, auth::AuditWord::ok); !a)
      return db::refused(a.error()).error();
  }
  if (auto saved = home::save_self_service_settings(db, p.id, switches); !saved)
    return saved.error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::said(kSavedText);
}

}  // namespace api
