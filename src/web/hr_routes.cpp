/*
 * Turns console forms and queries about departments, positions and assignments into calls of the
 * people module, and its results into JSON. Each public function parses the parameters and opens
 * its own connection; hr_assignment_batch also picks one of four actions by path. The saving
 * functions answer 200 with ok and a message even when they fail, while the organization and
 * profile reads leave database errors to respond_json_or_500. The helpers decide what an absent,
 * empty or unreadable field means, and these meanings differ from field to field.
 */
#include "web/hr_routes.h"

#include <fmt/format.h>

#include "db/open.h"
#include "people/org.h"
#include "people/org_lists.h"
#include "web/params.h"
#include "web/text.h"

namespace web {
namespace {

constexpr std::string_view kDepartmentSavedText = "部門已儲存";
constexpr std::string_view kDeletedText = "已刪除";
constexpr std::string_view kMovedText = "已移動";
constexpr std::string_view kPositionSavedText = "職務已儲存";
constexpr std::string_view kAssignmentSavedText = "任職資料已儲存，異動已記錄";
constexpr std::string_view kBatchDoneTemplate = "已更新 {} 位";
constexpr std::string_view kChooseSomeoneText = "請先選擇人員";
constexpr std::string_view kBadPersonNumberText = "人員編號無效";
// Keeps an empty list, so a reader of `history` finds an array after a failure too.
constexpr std::string_view kHistoryFailedBody = R"({"ok":false,"history":[]})";

constexpr std::string_view kPathDepartmentDelete = "/api/hr/department/delete";
constexpr std::string_view kPathPositionDelete = "/api/hr/position/delete";
constexpr std::string_view kPathDepartmentMove = "/api/hr/department/move";

HttpResponse json_ok(std::string body) { return HttpResponse{kStatusOk, kContentJson, std::move(body)}; }

// Doubled braces are fmt's escape for literal ones. The message is escaped because it can carry
// error text with quotes.
HttpResponse answer(bool ok, std::string_view msg) {
  return json_ok(fmt::format(R"({{"ok":{},"msg":"{}"}})", ok ? "true" : "false", json_escape(msg)));
}

HttpResponse outcome_answer(const people::OrgOutcome& r, std::string_view done) {
  return r ? answer(true, done) : answer(false, r.error());
}

// Null means the field was not sent, which differs from sent but empty. The pointer leads into the
// map and must not outlive it.
const std::string* field(const ParamMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? nullptr : &it->second;
}

// Only the exact text "0" means inactive.
bool active_field(const ParamMap& m) { return query_value(m, "active") != "0"; }

// A number above 0, else none (top level).
std::optional<std::int64_t> parent_field(std::string_view text) {
  auto n = parse_i64(text);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// Comma-separated pieces, trimmed; a piece that is no unsigned 32-bit number is skipped.
std::vector<std::uint32_t> user_list(std::string_view text) {
  // For example, " 12, x,7" gives 12 and 7. Duplicates are kept, and a text without a usable
  // number gives an empty list.
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the text.
    auto piece = trim_space(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (auto n = parse_u32(piece)) out.push_back(*n);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A field that is missing gives the default side, a valid id sets it, and a field that is present
// but holds no valid id clears it. With position_id=7 and no department_id, the position is set to
// 7 and the department gets the default side.
people::AssignmentSide side_field(const ParamMap& m, std::string_view name) {
  const PositiveId id = positive_id_param(m, name);
  switch (id.state) {
    case IdState::Missing: return {};
    case IdState::Valid: return {people::AssignmentSide::Action::Set, id.value};
    case IdState::Invalid: break;
  }
  return {people::AssignmentSide::Action::Clear, 0};
}

HttpResponse delete_department_route(db::Db& db, const ParamMap& m) {
  auto id = required_id_param(m);
  if (!id) return answer(false, id.error());
  return outcome_answer(people::remove_department(db, *id), kDeletedText);
}

HttpResponse delete_position_route(db::Db& db, const ParamMap& m) {
  auto id = required_id_param(m);
  if (!id) return answer(false, id.error());
  return outcome_answer(people::remove_position(db, *id), kDeletedText);
}

// A missing, zero or unreadable parent_id means top level and is no error; a bad id of the
// department itself is refused. `order` is passed along as a list of ids.
HttpResponse move_department_route(db::Db& db, const ParamMap& m) {
  const auto parent = parent_field(query_value(m, "parent_id"));
  auto id = required_id_param(m);
  if (!id) return answer(false, id.error());
  return outcome_answer(people::move_department(db, *id, parent, id_list_param(m, "order")), kMovedText);
}

// Skipped pieces do not count, so a list such as "x,y" is refused like an empty one. One call
// handles the whole list with today's date as the effective date, and returns the number shown in
// the answer.
HttpResponse batch_route(db::Db& db, const ParamMap& m, std::string_view username) {
  const auto user_nos = user_list(query_value(m, "user_nos"));
  if (user_nos.empty()) return answer(false, kChooseSomeoneText);
  auto changed = people::assign_people(db, user_nos, side_field(m, "department_id"), side_field(m, "position_id"),
                                       people::local_today(), username);
  if (!changed) return answer(false, changed.error());
  return answer(true, fmt::format(fmt::runtime(kBatchDoneTemplate), *changed));
}

}  // namespace

// Fields that were not sent leave the matching members of `s` at their defaults, so
// store_department gets only what the form contained. The name and the active flag are filled in
// every time.
HttpResponse save_department(const std::string& db_path, std::string_view body) {
  const ParamMap m = parse_query(body);
  auto db = db::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  auto id = parse_optional_id(query_value(m, "id"));
  if (!id) return answer(false, id.error());
  people::DepartmentSave s;
  s.id = *id;
  s.active = active_field(m);
  s.name = query_value(m, "name");
  if (const std::string* v = field(m, "parent_id")) s.parent = parent_field(*v);
  if (const std::string* v = field(m, "manager_user_no")) {
    auto n = parse_u32(*v);
    // Both 0 and an unreadable number mean no manager; neither refuses the form.
    s.manager = n && *n != 0 ? n : std::nullopt;
  }
  // A field sent empty assigns an empty list, whereas a missing one leaves the member untouched.
  if (const std::string* v = field(m, "approvers")) s.approvers = user_list(*v);
  if (const std::string* v = field(m, "code")) s.code = *v;
  return outcome_answer(people::store_department(*db, s), kDepartmentSavedText);
}

// A path that matches none of the three constants is handled as a batch assignment. A further
// action therefore needs its own comparison before the last return, or its form would be read as a
// batch.
HttpResponse hr_assignment_batch(const std::string& db_path, std::string_view path, std::string_view body,
                                 std::string_view username) {
  const ParamMap m = parse_query(body);
  auto db = db::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  if (path == kPathDepartmentDelete) return delete_department_route(*db, m);
  if (path == kPathPositionDelete) return delete_position_route(*db, m);
  if (path == kPathDepartmentMove) return move_department_route(*db, m);
  return batch_route(*db, m, username);
}

// An id that parse_optional_id rejects stops the save before store_position is called.
HttpResponse save_hr_position(const std::string& db_path, std::string_view body) {
  const ParamMap m = parse_query(body);
  auto db = db::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  auto id = parse_optional_id(query_value(m, "id"));
  if (!id) return answer(false, id.error());
  return outcome_answer(people::store_position(*db, {*id, std::string(query_value(m, "name")), active_field(m)}),
                        kPositionSavedText);
}

// The first bad field decides the message, in the order person, department, position. An id that
// cannot be read is refused here, while in the batch it clears that side. The effective date is
// passed on as text.
HttpResponse save_hr_assignment(const std::string& db_path, std::string_view body, std::string_view username) {
  const ParamMap m = parse_query(body);
  auto db = db::open_db(db_path);
  if (!db) return answer(false, db.error().display());
  auto user_no = parse_u32(query_value(m, "user_no"));
  if (!user_no) return answer(false, kChoosePeopleText);
  auto department = parse_optional_id(query_value(m, "department_id"));
  if (!department) return answer(false, department.error());
  auto position = parse_optional_id(query_value(m, "position_id"));
  if (!position) return answer(false, position.error());
  return outcome_answer(people::set_person_assignment(*db, *user_no, *department, *position,
                                                      query_value(m, "effective_from"), username),
                        kAssignmentSavedText);
}

HttpResponse hr_organization(const std::string& db_path, std::string_view query) {
  const ParamMap m = parse_query(query);
  // A missing or unreadable page becomes 1, but a sent "0" is passed on as 0.
  const std::uint64_t page = field(m, "page") ? parse_u64(query_value(m, "page")).value_or(1) : 1;
  const std::string q(query_value(m, "q"));
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  return respond_json_or_500(people::hr_lists_api(*db, q, page));
}

// A bad number is answered before the database is opened, with status 200 and ok false.
HttpResponse people_profile(const std::string& db_path, std::string_view query) {
  const ParamMap m = parse_query(query);
  auto user_no = parse_u32(query_value(m, "user_no"));
  if (!user_no) return json_ok(json_error(false, kBadPersonNumberText));
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  return respond_json_or_500(people::person_hr_profile(*db, *user_no));
}

// A bad number, a database that does not open and a failed read all give the same body, so the
// caller does not learn the cause.
HttpResponse handle_user_employment_history(const std::string& db_path, std::string_view query) {
  const ParamMap m = parse_query(query);
  auto user_no = parse_u32(query_value(m, "user_no"));
  if (!user_no) return json_ok(std::string(kHistoryFailedBody));
  auto db = db::open_db(db_path);
  if (!db) return json_ok(std::string(kHistoryFailedBody));
  auto history = people::employment_history_json(*db, *user_no);
  return json_ok(history ? std::move(*history) : std::string(kHistoryFailedBody));
}

}  // namespace web
