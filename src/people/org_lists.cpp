/*
 * Builds the JSON answers for the organisation page, a person's HR profile and the employment
 * history from SQL constants whose columns are read by index. Most lists take one path: list_json
 * prepares and binds, rows_json steps through the rows, and a RowObject collects each row and
 * reports an unreadable text column when it is closed. The member list is written straight to JSON
 * text instead. The first failed read ends the whole answer with its error, so no partial list is
 * returned. The functions only read the database and keep no state between calls.
 */
#include "people/org_lists.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/like_pattern.h"

namespace people {
namespace {

namespace json = base::json;
using db::Stmt;

// The subquery yields NULL for a department without approver rows; COALESCE gives number_list an
// empty text instead. GROUP_CONCAT has no ORDER BY here, so the order of the approvers is not
// guaranteed. hr_lists_api reads these columns by index, so a column inserted in the middle shifts
// the ones after it.
constexpr std::string_view kDepartmentsSql =
    "SELECT id,code,name,active,parent_id,manager_user_no,COALESCE((SELECT GROUP_CONCAT(a.user_no) FROM "
    "hr_department_approvers a WHERE a.department_id=hr_departments.id),''),sort_order FROM hr_departments ORDER BY "
    "active DESC,sort_order,name COLLATE NOCASE";
constexpr std::string_view kPositionsSql = "SELECT id,name,active FROM hr_positions ORDER BY active DESC,name COLLATE NOCASE";
// The inner join drops a user without an unretired identity, while the left join keeps one without
// an assignment and reports both ids as 0. Users with a row in pending_user_deletes are left out.
constexpr std::string_view kMembersSql =
    "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),COALESCE(a.department_id,0),COALESCE(a.position_id,0),"
    "u.employment_status FROM users u JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL LEFT JOIN "
    "hr_person_assignments a ON a.person_id=p.id WHERE NOT EXISTS (SELECT 1 FROM pending_user_deletes pd WHERE "
    "pd.user_no=u.user_no) ORDER BY u.user_no";
// ?1 is the trimmed search text and ?2 the LIKE pattern made from it; an empty ?1 lets everybody
// through. The position is cast to text so that part of its digits can match. The condition refers
// only to alias u, which lets the count and the page query share it.
constexpr std::string_view kPeopleFilter =
    "(?1='' OR CAST(u.user_no AS TEXT) LIKE ?2 ESCAPE '\\' OR COALESCE(u.emp_id,'') LIKE ?2 ESCAPE '\\' COLLATE NOCASE "
    "OR COALESCE(u.name,'') LIKE ?2 ESCAPE '\\' COLLATE NOCASE)";
// Ends in WHERE so that kPeopleFilter can follow directly. The assignment, department and position
// are left joins: a person without them stays in the list with null ids and '' for the names and
// the date, which RowObject::text needs because it refuses NULL.
constexpr std::string_view kPeopleSqlHead =
    "SELECT p.id,u.user_no,COALESCE(u.emp_id,''),COALESCE(u.name,''),u.employment_status,a.department_id,"
    "COALESCE(d.name,''),a.position_id,COALESCE(j.name,''),COALESCE(a.effective_from,'') FROM users u JOIN "
    "person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL LEFT JOIN hr_person_assignments a ON "
    "a.person_id=p.id LEFT JOIN hr_departments d ON d.id=a.department_id LEFT JOIN hr_positions j ON "
    "j.id=a.position_id WHERE ";
// Continues the numbering after the filter's ?1 and ?2. The final user_no settles ties between
// equal names; without it such people could change places between pages, and one could show twice
// or not at all.
constexpr std::string_view kPeopleSqlTail =
    " ORDER BY CASE u.employment_status WHEN 'active' THEN 0 WHEN 'leave_pending' THEN 1 ELSE 2 END,u.name COLLATE "
    "NOCASE,u.user_no LIMIT ?3 OFFSET ?4";
constexpr std::string_view kPeopleCountSql = "SELECT COUNT(*) FROM users u WHERE ";
// The left join keeps a history row whose user no longer exists, with '' as the name. Newest first
// goes by the row id, not by effective_from, so a change entered today for an earlier date still
// comes first.
constexpr std::string_view kHistorySql =
    "SELECT h.user_no,COALESCE(u.name,''),h.old_department,h.old_position,h.department,h.position,h.effective_from,"
    "h.changed_by,h.changed_at FROM hr_assignment_history h LEFT JOIN users u ON u.user_no=h.user_no ORDER BY h.id "
    "DESC LIMIT 100";
// The profile's choices: departments by name, not in tree order.
constexpr std::string_view kDepartmentsByNameSql =
    "SELECT id,name,active FROM hr_departments ORDER BY active DESC,name COLLATE NOCASE";
constexpr std::string_view kProfileSql =
    "SELECT gender,birthday,national_id,phone,email,address,car_no FROM legacy_user_profiles WHERE user_no=?1";
// The identity must not be retired, so an assignment of an earlier occupant of the same position
// is not returned.
constexpr std::string_view kAssignmentSql =
    "SELECT a.department_id,a.position_id,a.effective_from FROM hr_person_assignments a JOIN person_identity p ON "
    "p.id=a.person_id AND p.retired_at IS NULL WHERE p.user_no=?1";
// The columns in COALESCE may be NULL without failing the list, because RowObject::text then gets
// ''. new_status, changed_by and changed_at have no such cover: a NULL there fails the read.
constexpr std::string_view kEmploymentHistorySql =
    "SELECT COALESCE(old_status,''),new_status,COALESCE(old_start,''),COALESCE(new_start,''),COALESCE(old_end,''),"
    "COALESCE(new_end,''),changed_by,changed_at FROM employment_history WHERE user_no=?1 ORDER BY id DESC LIMIT ?2";

// One row as an object with members in the order written; a failed read of a column that must
// hold text fails the whole list with the column-type error.
class RowObject {
 public:
  // Keeps a reference to the statement, so the object must not outlive it, and its columns must be
  // read before the next step.
  explicit RowObject(const Stmt& st) : st_(st) {}
  RowObject& number(std::string_view key, int col) { return add(key, st_.int64(col)); }
  RowObject& nullable(std::string_view key, int col) { return add(key, st_.opt_int64(col)); }
  RowObject& flag(std::string_view key, int col) { return add(key, st_.int64(col) != 0); }
  RowObject& text(std::string_view key, int col) {
    // An error and a NULL are treated alike here. The first failing key is kept and '' is added so
    // that chained calls can go on; close then returns the error in place of the object. SQL for a
    // column that may be NULL must therefore wrap it in COALESCE.
    auto t = st_.checked_text(col);
    if ((!t || !*t) && !failed_) failed_ = db::Error{db::ErrorKind::InvalidColumnType, 0, std::string(key)};
    return add(key, t && *t ? std::move(**t) : std::string());
  }
  // A text column of comma-joined numbers (our own GROUP_CONCAT) as an array.
  RowObject& number_list(std::string_view key, int col) {
    json::Array list;
    const std::string joined = st_.text(col);
    // A piece that does not parse as a number is skipped without an error: "12,x,40" becomes
    // [12,40].
    for (std::string_view piece : base::split(joined, ','))
      if (auto n = base::parse_i64(piece)) list.emplace_back(*n);
    return add(key, std::move(list));
  }
  // Call once, after the last column: the members are moved out.
  db::Result<json::Value> close() {
    if (failed_) return std::unexpected(*failed_);
    return json::ordered(std::move(members_));
  }

 private:
  RowObject& add(std::string_view key, json::Value value) {
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  const Stmt& st_;
  json::Members members_;
  std::optional<db::Error> failed_;
};

// Runs a prepared statement and makes an object of each row with `row`.
template <class F>
db::Result<json::Value> rows_json(Stmt& st, F&& row) {
  // An error in any row discards the rows gathered so far. No rows at all is a success with an
  // empty array.
  json::Array out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    RowObject o(st);
    row(o);
    auto v = o.close();
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return json::Value(std::move(out));
}

// The arguments are bound in the order given, so the first is ?1. The statement lives only for
// this call, which is enough because rows_json has read every row into values by the time it
// returns.
template <class F, class... A>
db::Result<json::Value> list_json(db::Db& db, std::string_view sql, F&& row, const A&... args) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
  return rows_json(*st, row);
}

// The rows of `sql` (id, name, active; no parameters; our own constant).
db::Result<json::Value> id_name_list(db::Db& db, std::string_view sql) {
  return list_json(db, sql, [](RowObject& o) { o.number("id", 0).text("name", 1).flag("active", 2); });
}

// Everybody as the organisation page lists them, written as text: at 65,535 people a tree of
// values would hold several times the answer. A text column that holds no text fails the list,
// as RowObject does.
db::Status write_members(db::Db& db, json::Writer& w) {
  // On an error the array, and perhaps an object, is left open in the text, so the caller must
  // discard what was written.
  auto st = db.prepare(kMembersSql);
  if (!st) return std::unexpected(st.error());
  w.open_array();
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    std::optional<std::string_view> bad;
    const auto text = [&](std::string_view key, int col) {
      auto t = st->checked_text(col);
      // value_or keeps the first failing key. The view stays valid because the keys passed below
      // are string literals.
      if (!t || !*t) bad = bad.value_or(key);
      w.member(key, t && *t ? std::string_view(**t) : std::string_view());
    };
    w.open_object().member("user_no", st->int64(0));
    text("name", 1);
    text("emp_id", 2);
    w.member("department_id", st->int64(3)).member("position_id", st->int64(4));
    text("employment_status", 5);
    if (bad) return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, std::string(*bad)});
    w.close_object();
  }
  w.close_array();
  return {};
}

}  // namespace

// Runs the lists one after another and gives up at the first error. The count comes before the
// page of people because the page number has to be limited by it.
db::Result<base::Document> hr_lists_api(db::Db& db, std::string_view q_raw, std::uint64_t page) {
  const std::string q(base::trim_space(q_raw));
  const std::string pattern = db::like_contains_pattern(q);
  auto departments = list_json(db, kDepartmentsSql, [](RowObject& o) {
    o.number("id", 0).text("code", 1).text("name", 2).flag("active", 3).nullable("parent_id", 4);
    o.nullable("manager_user_no", 5).number_list("approvers", 6).number("sort_order", 7);
  });
  if (!departments) return std::unexpected(departments.error());
  auto positions = id_name_list(db, kPositionsSql);
  if (!positions) return std::unexpected(positions.error());
  auto total = db.query_int(std::string(kPeopleCountSql) + std::string(kPeopleFilter), q, pattern);
  if (!total) return std::unexpected(total.error());
  const std::uint64_t count = static_cast<std::uint64_t>(total->value_or(0));
  // Rounds up, with at least one page: 250 people give (250+99)/100 = 3 pages, 200 give 2, and
  // none give 0, raised to 1.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (count + kOrgPeoplePageSize - 1) / kOrgPeoplePageSize);
  // With 3 pages, a request for page 9 shows page 3 and the offset below is 200. As shown is at
  // least 1, the unsigned subtraction there cannot wrap.
  const std::uint64_t shown = page == 0 ? 1 : std::min(page, pages);
  auto people = list_json(
      db, std::string(kPeopleSqlHead) + std::string(kPeopleFilter) + std::string(kPeopleSqlTail),
      [](RowObject& o) {
        o.number("person_id", 0).number("user_no", 1).text("emp_id", 2).text("name", 3).text("employment_status", 4);
        o.nullable("department_id", 5).text("department", 6).nullable("position_id", 7).text("position", 8);
        o.text("effective_from", 9);
      },
      q, pattern, static_cast<std::int64_t>(kOrgPeoplePageSize), static_cast<std::int64_t>((shown - 1) * kOrgPeoplePageSize));
  if (!people) return std::unexpected(people.error());
  auto history = list_json(db, kHistorySql, [](RowObject& o) {
    o.number("user_no", 0).text("name", 1).text("old_department", 2).text("old_position", 3).text("department", 4);
    o.text("position", 5).text("effective_from", 6).text("changed_by", 7).text("changed_at", 8);
  });
  if (!history) return std::unexpected(history.error());
  std::string members;
  json::Writer w(members);
  // The member list is already JSON text, so json::written below puts it into the answer as it is.
  if (auto s = write_members(db, w); !s) return std::unexpected(s.error());
  return base::answer_with_ok(true, json::ordered({{"departments", std::move(*departments)},
                                                   {"positions", std::move(*positions)},
                                                   {"members", json::written(std::move(members))},
                                                   {"people", std::move(*people)},
                                                   {"people_total", count},
                                                   {"people_page", shown},
                                                   {"people_pages", pages},
                                                   {"history", std::move(*history)}}));
}

db::Result<base::Document> person_hr_profile(db::Db& db, std::uint32_t user_no) {
  // Stays an empty object when there is no profile row, whereas the assignment below stays null
  // when there is none.
  json::Value profile = json::Object{};
  {
    auto st = db.prepare(kProfileSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(user_no); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      json::Members fields{{"gender", st->opt_int64(0)}};
      constexpr std::string_view keys[] = {"birthday", "national_id", "phone", "email", "address", "car_no"};
      // Column 0 is the gender, so keys[0], the birthday, is column 1 and keys[5], the car number,
      // is column 6. The array, the loop bound and the column order of kProfileSql must change
      // together.
      for (int i = 0; i < 6; ++i) fields.emplace_back(std::string(keys[i]), st->opt_text(i + 1));
      profile = json::ordered(std::move(fields));
    }
  }
  json::Value assignment;
  {
    auto st = db.prepare(kAssignmentSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(user_no); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      RowObject o(*st);
      o.nullable("department_id", 0).nullable("position_id", 1).text("effective_from", 2);
      auto v = o.close();
      if (!v) return std::unexpected(v.error());
      assignment = std::move(*v);
    }
  }
  auto departments = id_name_list(db, kDepartmentsByNameSql);
  if (!departments) return std::unexpected(departments.error());
  auto positions = id_name_list(db, kPositionsSql);
  if (!positions) return std::unexpected(positions.error());
  return base::answer_with_ok(true, json::ordered({
      {"profile", std::move(profile)},
      {"assignment", std::move(assignment)},
      {"departments", std::move(*departments)},
      {"positions", std::move(*positions)},
  }));
}

// The limit is bound as ?2 after the position. A position without history gives an empty list, not
// an error.
db::Result<base::Document> employment_history_json(db::Db& db, std::uint32_t user_no) {
  auto rows = list_json(
      db, kEmploymentHistorySql,
      [](RowObject& o) {
        o.text("old_status", 0).text("new_status", 1).text("old_start", 2).text("new_start", 3).text("old_end", 4);
        o.text("new_end", 5).text("actor", 6).text("at", 7);
      },
      user_no, kEmploymentHistoryLimit);
  if (!rows) return std::unexpected(rows.error());
  return base::answer_with_ok(true, json::ordered({{"history", std::move(*rows)}}));
}

}  // namespace people
