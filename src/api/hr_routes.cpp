#include "api/hr_routes.h"

#include <fmt/format.h>

#include "schema/open.h"
#include "people/org.h"
#include "people/org_lists.h"
#include "http/params.h"
#include "base/strings.h"

namespace api {
namespace {

constexpr std::string_view kDepartmentSavedText = "部門已儲存";
constexpr std::string_view kDeletedText = "已刪除";
constexpr std::string_view kMovedText = "已移動";
constexpr std::string_view kPositionSavedText = "職務已儲存";
constexpr std::string_view kAssignmentSavedText = "任職資料已儲存，異動已記錄";
constexpr std::string_view kBatchDoneTemplate = "已更新 {} 位";
constexpr std::string_view kChooseSomeoneText = "請先選擇人員";
constexpr std::string_view kBadPersonNumberText = "人員編號無效";
constexpr std::string_view kHistoryFailedBody = R"({"ok":false,"history":[]})";

constexpr std::string_view kPathDepartmentDelete = "/api/hr/department/delete";
constexpr std::string_view kPathPositionDelete = "/api/hr/position/delete";
constexpr std::string_view kPathDepartmentMove = "/api/hr/department/move";

http::HttpResponse json_ok(std::string body) { return http::HttpResponse{http::kStatusOk, http::kContentJson, std::move(body)}; }

http::HttpResponse answer(bool ok, std::string_view msg) {
  return json_ok(fmt::format(R"({{"ok":{},"msg":"{}"}})", ok ? "true" : "false", base::json_escape(msg)));
}

http::HttpResponse outcome_answer(const people::OrgOutcome& r, std::string_view done) {
  return r ? answer(true, done) : answer(false, r.error());
}

const std::string* field(const http::ParamMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? nullptr : &it->second;
}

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

http::HttpResponse delete_department_route(db::Db& db, const http::ParamMap& m) {
  auto id = http::required_id_param(m);
  if (!id) return answer(false, id.error());
  return outcome_answer(people::remove_department(db, *id), kDeletedText);
}

http::HttpResponse delete_position_route(db::Db& db, const http::ParamMap& m) {
  auto id = http::required_id_param(m);
  if (!id) return answer(false, id.error());
  return outcome_answer(people::remove_position(db, *id), kDeletedText);
}

http::HttpResponse move_department_route(db::Db& db, const http::ParamMap& m) {
  const auto parent = parent_field(http::query_value(m, "parent_id"));
  auto id = http::required_id_param(m);
  if (!id) return answer(false, id.error());
  return outcome_answer(people::move_department(db, *id, parent, http::id_list_param(m, "order")), kMovedText);
}

http::HttpResponse batch_route(db::Db& db, const http::ParamMap& m, std::string_view username) {
  const auto user_nos = user_list(http::query_value(m, "user_nos"));
  if (user_nos.empty()) return answer(false, kChooseSomeoneText);
  auto changed = people::assign_people(db, user_nos, side_field(m, "department_id"), side_field(m, "position_id"),
                                       people::local_today(), username);
  if (!changed) return answer(false, changed.error());
  return answer(true, fmt::format(fmt::runtime(kBatchDoneTemplate), *changed));
}

}  // namespace

http::HttpResponse save_department(const std::string& db_path, std::string_view body) {
  const http::ParamMap m = http::parse_query(body);
  auto db = schema::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  auto id = http::parse_optional_id(http::query_value(m, "id"));
  if (!id) return answer(false, id.error());
  people::DepartmentSave s;
  s.id = *id;
  s.active = active_field(m);
  s.name = http::query_value(m, "name");
  if (const std::string* v = field(m, "parent_id")) s.parent = parent_field(*v);
  if (const std::string* v = field(m, "manager_user_no")) {
    auto n = base::parse_u32(*v);
    s.manager = n && *n != 0 ? n : std::nullopt;
  }
  if (const std::string* v = field(m, "approvers")) s.approvers = user_list(*v);
  if (const std::string* v = field(m, "code")) s.code = *v;
  return outcome_answer(people::store_department(*db, s), kDepartmentSavedText);
}

http::HttpResponse hr_assignment_batch(const std::string& db_path, std::string_view path, std::string_view body,
                                 std::string_view username) {
  const http::ParamMap m = http::parse_query(body);
  auto db = schema::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  if (path == kPathDepartmentDelete) return delete_department_route(*db, m);
  if (path == kPathPositionDelete) return delete_position_route(*db, m);
  if (path == kPathDepartmentMove) return move_department_route(*db, m);
  return batch_route(*db, m, username);
}

http::HttpResponse save_hr_position(const std::string& db_path, std::string_view body) {
  const http::ParamMap m = http::parse_query(body);
  auto db = schema::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  auto id = http::parse_optional_id(http::query_value(m, "id"));
  if (!id) return answer(false, id.error());
  return outcome_answer(people::store_position(*db, {*id, std::string(http::query_value(m, "name")), active_field(m)}),
                        kPositionSavedText);
}

http::HttpResponse save_hr_assignment(const std::string& db_path, std::string_view body, std::string_view username) {
  const http::ParamMap m = http::parse_query(body);
  auto db = schema::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  auto user_no = base::parse_u32(http::query_value(m, "user_no"));
  if (!user_no) return answer(false, http::kChoosePeopleText);
  auto department = http::parse_optional_id(http::query_value(m, "department_id"));
  if (!department) return answer(false, department.error());
  auto position = http::parse_optional_id(http::query_value(m, "position_id"));
  if (!position) return answer(false, position.error());
  return outcome_answer(people::set_person_assignment(*db, *user_no, *department, *position,
                                                      http::query_value(m, "effective_from"), username),
                        kAssignmentSavedText);
}

http::HttpResponse hr_organization(const std::string& db_path, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  const std::uint64_t page = field(m, "page") ? base::parse_u64(http::query_value(m, "page")).value_or(1) : 1;
  const std::string q(http::query_value(m, "q"));
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(people::hr_lists_api(*db, q, page));
}

http::HttpResponse people_profile(const std::string& db_path, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  auto user_no = base::parse_u32(http::query_value(m, "user_no"));
  if (!user_no) return json_ok(http::json_error(false, kBadPersonNumberText));
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(people::person_hr_profile(*db, *user_no));
}

http::HttpResponse handle_user_employment_history(const std::string& db_path, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  auto user_no = base::parse_u32(http::query_value(m, "user_no"));
  if (!user_no) return json_ok(std::string(kHistoryFailedBody));
  auto db = schema::open_db(db_path);
  if (!db) return json_ok(std::string(kHistoryFailedBody));
  auto history = people::employment_history_json(*db, *user_no);
  return json_ok(history ? std::move(*history) : std::string(kHistoryFailedBody));
}

}  // namespace api
