/*
 * Serves the people pages: saving one person, listing people, choosing them by filter and counting
 * them. The query text becomes one filter structure in list_query, which the page and the
 * selection share, so the same filters mean the same people in both. Each function opens its own
 * connection. The reads hand their result or error to respond_json_or_500, while saving answers
 * 200 with ok false on failure.
 */
#include "web/people_routes.h"

#include <fmt/format.h>

#include "db/open.h"
#include "people/identity.h"
#include "people/register.h"
#include "web/json.h"
#include "web/params.h"

namespace web {
namespace {

constexpr std::uint64_t kPeoplePageSize = 100;

HttpResponse json_ok(std::string body) { return HttpResponse{kStatusOk, kContentJson, std::move(body)}; }

const std::string* field(const ParamMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? nullptr : &it->second;
}

std::string text_or(const ParamMap& m, std::string_view name, std::string_view fallback) {
  return std::string(text_param_or(m, name, fallback));
}

// The list filters of the people pages, from the query as decoded (not trimmed).
db::PeopleListQuery list_query(const ParamMap& m, bool has_access) {
  // Two parsers read the same map: this one supplies the department and the date range, the next
  // one the department list, the sort order and the access flag.
  const RangeQuery range = parse_range_query(m);
  const PeopleListQuery list = parse_people_list_query(m, has_access);
  db::PeopleListQuery q;
  q.search = text_or(m, "q", "");
  q.employment = text_or(m, "employment", "all");
  q.access = text_or(m, "access", "all");
  q.department = range.dept;
  q.from = range.from;
  q.to = range.to;
  q.departments = list.depts;
  q.sort = list.sort;
  q.descending = list.desc;
  q.sync_reminders = list.with_access;
  return q;
}

}  // namespace

// The person's status is read after the save, so the answer describes the stored state.
HttpResponse save_person(const std::string& db_path, std::string_view body, std::string_view username) {
  const ParamMap m = parse_query(body);
  auto db = db::open_db(db_path);
  if (!db) return json_ok(json_error(false, db.error().display()));
  auto saved = people::save_person_form(*db, m, username);
  if (!saved) return json_ok(json_error(false, saved.error()));
  // A failure here does not undo the save: the answer stays ok and carries "person":null.
  auto status = people::user_position_status(*db, saved->user_no);
  std::string out = json_error(true, saved->msg);
  // Drops the closing brace of the finished object so that two more members can follow. For user
  // 12 without a status, the text then ends in ,"user_no":12,"person":null}.
  out.pop_back();
  out += fmt::format(R"(,"user_no":{},"person":{}}})", saved->user_no,
                     status ? json::dump(people::position_status_json(*status)) : std::string("null"));
  return json_ok(std::move(out));
}

HttpResponse users_list(const std::string& db_path, bool has_people) {
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  return respond_json_or_500(db::list_users(*db, has_people));
}

HttpResponse users_page(const std::string& db_path, std::string_view query, bool has_people, bool has_access,
                        const db::SyncStateLoader& load_states) {
  const ParamMap m = parse_query(query);
  // Only a missing or unreadable page falls back to 1; a sent "0" goes through unchanged.
  const std::uint64_t page = field(m, "page") ? parse_u64(query_value(m, "page")).value_or(1) : 1;
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  return respond_json_or_500(db::query_people_page(*db, has_people, list_query(m, has_access),
                                                   db::PageRequest{page, kPeoplePageSize}, load_states));
}

// Takes no page number, so the ids are not limited to the 100 people of one page.
HttpResponse users_selection(const std::string& db_path, std::string_view query, bool has_access,
                             const db::SyncStateLoader& load_states) {
  const ParamMap m = parse_query(query);
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  return respond_json_or_500(db::filter_people_ids(*db, list_query(m, has_access), load_states));
}

HttpResponse users_summary(const std::string& db_path) {
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  // Two layers are unpacked: a failed query is an error, while a result without a value counts as
  // 0.
  auto total = db->query_int("SELECT COUNT(*) FROM users");
  if (!total) return respond_json_or_500(std::unexpected(total.error()));
  return respond_json_or_500(fmt::format(R"({{"ok":true,"total":{}}})", total->value_or(0)));
}

}  // namespace web
