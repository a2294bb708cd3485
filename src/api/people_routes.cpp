#include "api/people_routes.h"

#include <fmt/format.h>

#include "schema/open.h"
#include "people/identity.h"
#include "people/person_register.h"
#include "base/json.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::uint64_t kPeoplePageSize = 100;

http::HttpResponse json_ok(std::string body) { return http::HttpResponse{http::kStatusOk, http::kContentJson, std::move(body)}; }

const std::string* field(const http::ParamMap& m, std::string_view name) {
  auto it = m.find(std::string(name));
  return it == m.end() ? nullptr : &it->second;
}

std::string text_or(const http::ParamMap& m, std::string_view name, std::string_view fallback) {
  return std::string(http::text_param_or(m, name, fallback));
}

// The list filters of the people pages, from the query as decoded (not trimmed).
people::PeopleListQuery list_query(const http::ParamMap& m, bool has_access) {
  const http::RangeQuery range = http::parse_range_query(m);
  const http::PeopleListQuery list = http::parse_people_list_query(m, has_access);
  people::PeopleListQuery q;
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

http::HttpResponse save_person(const std::string& db_path, std::string_view body, std::string_view username) {
  const http::ParamMap m = http::parse_query(body);
  auto db = schema::open_db(db_path);
  if (!db) return json_ok(http::json_error(false, db.error().display()));
  auto saved = people::save_person_form(*db, m, username);
  if (!saved) return json_ok(http::json_error(false, saved.error()));
  auto status = people::user_position_status(*db, saved->user_no);
  std::string out = http::json_error(true, saved->msg);
  out.pop_back();
  out += fmt::format(R"(,"user_no":{},"person":{}}})", saved->user_no,
                     status ? base::json::dump(people::position_status_json(*status)) : std::string("null"));
  return json_ok(std::move(out));
}

http::HttpResponse users_list(const std::string& db_path, bool has_people) {
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(people::list_users(*db, has_people));
}

http::HttpResponse users_page(const std::string& db_path, std::string_view query, bool has_people, bool has_access,
                        const people::SyncStateLoader& load_states) {
  const http::ParamMap m = http::parse_query(query);
  const std::uint64_t page = field(m, "page") ? base::parse_u64(http::query_value(m, "page")).value_or(1) : 1;
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(people::query_people_page(*db, has_people, list_query(m, has_access),
                                                   people::PageRequest{page, kPeoplePageSize}, load_states));
}

http::HttpResponse users_selection(const std::string& db_path, std::string_view query, bool has_access,
                             const people::SyncStateLoader& load_states) {
  const http::ParamMap m = http::parse_query(query);
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(people::filter_people_ids(*db, list_query(m, has_access), load_states));
}

http::HttpResponse users_summary(const std::string& db_path) {
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  auto total = db->query_int("SELECT COUNT(*) FROM users");
  if (!total) return http::respond_json_or_500(std::unexpected(total.error()));
  return http::respond_json_or_500(fmt::format(R"({{"ok":true,"total":{}}})", total->value_or(0)));
}

}  // namespace api
