#include "api/hr_routes.h"

#include <fmt/format.h>

#include "auth/person_login.h"
#include "auth/route_permissions.h"
#include "base/json.h"
#include "base/strings.h"
#include "http/params.h"
#include "people/org.h"
#include "people/org_lists.h"
#include "people/people_texts.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kDepartmentSavedText = "部門已儲存";
constexpr std::string_view kDeletedText = "已刪除";
constexpr std::string_view kMovedText = "已移動";
constexpr std::string_view kPositionSavedText = "職務已儲存";
constexpr std::string_view kAssignmentSavedText = "任職資料已儲存，異動已記錄";
constexpr std::string_view kBatchDoneTemplate = "已更新 {} 位";
constexpr std::string_view kChooseSomeoneText = "請先選擇人員";

RouteResult outcome_answer(const base::Outcome<void>& r, std::string_view done) {
  if (!r) return r.error();
  return base::said(done);
}

RouteResult history_failed() { return base::answer_with_ok(false, json::ordered({{"history", json::Array{}}})); }

bool active_field(const http::ParamMap& m) { return http::query_value(m, "active") != "0"; }

// A number above 0, else none (top level).
std::optional<std::int64_t> parent_field(std::string_view text) {
  auto n = base::parse_i64(text);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// Comma-separated pieces, trimmed; a piece that is no unsigned 32-bit number is skipped.
std::vector<std::uint32_t> user_list(std::string_view text) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(',', start);
    auto piece = base::trim_space(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (auto n = base::parse_u32(piece)) out.push_back(*n);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

people::AssignmentSide side_field(const http::ParamMap& m, std::string_view name) {
  const http::PositiveId id = http::positive_id_param(m, name);
  switch (id.state) {
    case http::IdState::Missing: return {};
    case http::IdState::Valid: return {people::AssignmentSide::Action::Set, id.value};
    case http::IdState::Invalid: break;
  }
  return {people::AssignmentSide::Action::Clear, 0};
}

std::uint64_t page_field(const http::ParamMap& m) {
  return http::find_param(m, "page") ? base::parse_u64(http::query_value(m, "page")).value_or(1) : 1;
}

}  // namespace

RouteResult save_department(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  auto id = http::parse_optional_id(http::query_value(m, "id"));
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, id.error()};
  people::DepartmentSave s;
  s.id = *id;
  s.active = active_field(m);
  s.name = http::query_value(m, "name");
  if (const std::string* v = http::find_param(m, "parent_id")) s.parent = parent_field(*v);
  if (const std::string* v = http::find_param(m, "manager_user_no")) {
    auto n = base::parse_u32(*v);
    s.manager = n && *n != 0 ? n : std::nullopt;
  }
  if (const std::string* v = http::find_param(m, "approvers")) s.approvers = user_list(*v);
  if (const std::string* v = http::find_param(m, "code")) s.code = *v;
  return outcome_answer(people::store_department(*ctx.db, s), kDepartmentSavedText);
}

RouteResult delete_department(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  auto id = http::required_id_param(m);
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, id.error()};
  return outcome_answer(people::remove_department(*ctx.db, *id), kDeletedText);
}

RouteResult move_department(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  const auto parent = parent_field(http::query_value(m, "parent_id"));
  auto id = http::required_id_param(m);
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, id.error()};
  return outcome_answer(people::move_department(*ctx.db, *id, parent, http::id_list_param(m, "order")), kMovedText);
}

RouteResult save_hr_position(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  auto id = http::parse_optional_id(http::query_value(m, "id"));
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, id.error()};
  return outcome_answer(
      people::store_position(*ctx.db, {*id, std::string(http::query_value(m, "name")), active_field(m)}),
      kPositionSavedText);
}

RouteResult delete_hr_position(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  auto id = http::required_id_param(m);
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, id.error()};
  return outcome_answer(people::remove_position(*ctx.db, *id), kDeletedText);
}

RouteResult save_hr_assignment(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  auto user_no = base::parse_u32(http::query_value(m, "user_no"));
  if (!user_no) return base::Refusal{base::RefusalKind::invalid_input, std::string(http::kChoosePeopleText)};
  auto department = http::parse_optional_id(http::query_value(m, "department_id"));
  if (!department) return base::Refusal{base::RefusalKind::invalid_input, department.error()};
  auto position = http::parse_optional_id(http::query_value(m, "position_id"));
  if (!position) return base::Refusal{base::RefusalKind::invalid_input, position.error()};
  return outcome_answer(people::set_person_assignment(*ctx.db, *user_no, *department, *position,
                                                      http::query_value(m, "effective_from"), principal(ctx).username),
                        kAssignmentSavedText);
}

RouteResult assign_people_in_batch(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.body_text);
  const auto user_nos = user_list(http::query_value(m, "user_nos"));
  if (user_nos.empty()) return base::Refusal{base::RefusalKind::invalid_input, std::string(kChooseSomeoneText)};
  auto changed = people::assign_people(*ctx.db, user_nos, side_field(m, "department_id"),
                                       side_field(m, "position_id"), people::local_today(), principal(ctx).username);
  if (!changed) return changed.error();
  return base::said(fmt::format(kBatchDoneTemplate, *changed));
}

RouteResult read_organisation(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsAdmin);
  const http::ParamMap m = http::parse_query(req.query);
  return document_or_500(people::hr_lists_api(*ctx.db, http::query_value(m, "q"), page_field(m)));
}

RouteResult read_person_profile(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const http::ParamMap m = http::parse_query(req.query);
  auto user_no = base::parse_u32(http::query_value(m, "user_no"));
  if (!user_no) return base::Refusal{base::RefusalKind::invalid_input, std::string(people::kBadUserNoText)};
  return document_or_500(people::person_hr_profile(*ctx.db, *user_no));
}

RouteResult list_employment_history(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.query);
  auto user_no = base::parse_u32(http::query_value(m, "user_no"));
  if (!user_no) return history_failed();
  auto history = people::employment_history_json(*ctx.db, *user_no);
  if (!history) return history_failed();
  return std::move(*history);
}

}  // namespace api
