/*
 * Turns pay profile rows into JSON members and typed fields, checking storage classes as it goes.
 * Column positions and member names sit side by side in tables, so a SELECT list and its table
 * have to change together. payroll_person_profile runs its reads one after the other and stops at
 * the first refusal, which means its answer is either whole or absent. write_overview_person works
 * from the other end: the caller owns the query and has already stepped to the row, and the
 * function only checks and writes it. The SQL in this file only reads.
 */
#include "payroll/profile_view.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "auth/accounts.h"
#include "people/identity.h"
#include "base/parse.h"
#include "base/strings.h"
#include "payroll/grade_suggestion.h"
#include "payroll/minimum_wages.h"
#include "payroll/pay_profiles.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/recurring_items.h"
#include "people/people_texts.h"

namespace payroll {
namespace {

namespace json = base::json;

// COALESCE lets the caller take all four columns as text without null checks, and a missing status
// counts as 'active'. An unknown person is still told apart, because then there is no row at all.
constexpr std::string_view kPersonSql =
    "SELECT COALESCE(name,''),COALESCE(employment_start,''),COALESCE(employment_end,''),"
    "COALESCE(employment_status,'active') FROM users WHERE user_no=?1";
// kVersionMembers addresses this list by position: hourly_rate is the fifth column and therefore
// has col 4 there. A column added in the middle shifts the numbers of all that follow. The id
// breaks ties between versions with the same effective_from, so the first row is well defined.
constexpr std::string_view kVersionsSql =
    "SELECT id,effective_from,base_salary,daily_rate,hourly_rate,pay_type,labor_wage,disaster_wage,health_wage,"
    "pension_wage,health_dependents,tax_dependents,employer_pension_rate,voluntary_pension_rate,disaster_rate_bp,"
    "included,exception_note,monthly_withholding_method,tax_residency,work_time_type,labor_status,health_status,"
    "pension_status,grade_overrides,insured_from FROM live_payroll_profiles WHERE user_no=?1 "
    "ORDER BY effective_from DESC,id DESC";
constexpr std::string_view kInsuranceSql =
    "SELECT disaster_wage,work_time_type,labor_status,health_status,pension_status FROM payroll_profiles WHERE id=?1";

// Chooses the read check and the JSON form together. A flag is stored as an integer and shown as
// true or false; a list is stored as one comma-separated text and shown as an array.
enum class Kind { integer, real, text, flag, list };
struct Member {
  const char* name;
  int col;
  Kind kind;
};
// The version object's members from kVersionsSql, `locked` added afterwards.
constexpr Member kVersionMembers[] = {
    {"id", 0, Kind::integer},
    {"effective_from", 1, Kind::text},
    {"base_salary", 2, Kind::integer},
    {"daily_rate", 3, Kind::integer},
    {"hourly_rate", 4, Kind::integer},
    {"pay_type", 5, Kind::text},
    {"labor_wage", 6, Kind::integer},
    {"disaster_wage", 7, Kind::integer},
    {"health_wage", 8, Kind::integer},
    {"pension_wage", 9, Kind::integer},
    {"health_dependents", 10, Kind::integer},
    {"tax_dependents", 11, Kind::integer},
    {"employer_pension_rate", 12, Kind::real},
    {"voluntary_pension_rate", 13, Kind::real},
    {"disaster_rate_bp", 14, Kind::integer},
    {"included", 15, Kind::flag},
    {"exception_note", 16, Kind::text},
    {"monthly_withholding_method", 17, Kind::text},
    {"tax_residency", 18, Kind::text},
    {"work_time_type", 19, Kind::text},
    {"labor_status", 20, Kind::text},
    {"health_status", 21, Kind::text},
    {"pension_status", 22, Kind::text},
    {"grade_overrides", 23, Kind::list},
    {"insured_from", 24, Kind::text},
};

// Builds the message from the statement's own column name, for example "employer_pension_rate is
// not a number".
db::Error column_type_error(const db::Stmt& st, int col, std::string_view expected) {
  return db::Error{db::ErrorKind::InvalidColumnType, 0, fmt::format("{} is not {}", st.column_name(col), expected)};
}

// An INTEGER or REAL column as a number with a fraction.
db::Result<double> real_column(const db::Stmt& st, int col) {
  const db::Value v = st.value(col);
  if (v.type == db::Value::Type::Real) return v.r;
  // A rate may be stored as a whole number, so an integer 6 is accepted and becomes 6.0. Null,
  // like text, falls through to the error.
  if (v.type == db::Value::Type::Integer) return static_cast<double>(v.i);
  return std::unexpected(column_type_error(st, col, "a number"));
}

// Reads one column of the current row according to its kind. The first failed read is passed up
// unchanged, and read_versions then drops the whole list instead of showing a version with a
// member missing.
db::Result<json::Value> member_value(const db::Stmt& st, const Member& m) {
  switch (m.kind) {
    case Kind::integer:
    case Kind::flag: {
      auto v = int_column(st, m.col);
      if (!v) return std::unexpected(v.error());
      return m.kind == Kind::flag ? json::Value(*v != 0) : json::Value(*v);
    }
    case Kind::real: {
      auto v = real_column(st, m.col);
      if (!v) return std::unexpected(v.error());
      return json::Value(*v);
    }
    case Kind::text: {
      auto v = text_column(st, m.col);
      if (!v) return std::unexpected(v.error());
      return json::Value(std::move(*v));
    }
    case Kind::list: {
      auto v = text_column(st, m.col);
      if (!v) return std::unexpected(v.error());
      json::Array pieces;
      // Empty pieces are dropped, so "a,,b" gives two entries and an empty text gives an empty
      // array.
      for (std::string_view p : base::split(*v, ','))
        if (!p.empty()) pieces.emplace_back(p);
      return json::Value(std::move(pieces));
    }
  }
  // Each of the five kinds returns inside the switch; this line only serves a value outside the
  // enumeration.
  return json::Value();
}

// Works in two passes: the rows are first read to the end into objects, then each object gets its
// lock state by its id. A person without versions gives an empty array, which is no error.
base::Outcome<json::Array> read_versions(db::Db& db, std::uint32_t user_no) {
  auto st = db.prepare(kVersionsSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(user_no); !b) return db::refused(b.error());
  json::Array versions;
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    json::Object version;
    for (const Member& m : kVersionMembers) {
      auto v = member_value(*st, m);
      if (!v) return db::refused(v.error());
      version.emplace(m.name, std::move(*v));
    }
    versions.emplace_back(std::move(version));
  }
  for (json::Value& v : versions) {
    // The id can be taken without a check because kVersionMembers has just written it as an
    // integer. One lock lookup is made per version, and a failed one refuses the whole list, so no
    // version goes out without `locked`.
    auto locked = profile_is_locked(db, *v.object.at("id").as_int64());
    if (!locked) return std::unexpected(locked.error());
    v.object.emplace("locked", *locked);
  }
  return versions;
}

// The recurring items of the person, in the list's order.
base::Outcome<json::Array> person_recurring(db::Db& db, std::optional<std::int64_t> person_id) {
  // The whole list is fetched as JSON text and filtered here by owner. It is read and parsed even
  // when there is no person id, so unreadable stored text is refused in that case too.
  auto text = list_recurring_items(db);
  if (!text) return std::unexpected(text.error());
  auto items = json::parse(*text);
  if (!items) return base::refuse(base::RefusalKind::stored_invalid, items.error());
  json::Array mine;
  if (!person_id || items->kind != json::Value::Kind::Array) return mine;
  for (const json::Value& item : items->array) {
    const json::Value* owner = item.find("person_id");
    // An item without a person_id, or with one that is no integer, matches nobody and is left out.
    if (owner && owner->as_int64() == *person_id) mine.push_back(item);
  }
  return mine;
}

}  // namespace

// Input is checked before the first query, then the person must exist before anything else about
// them is read. The person id found from the user number may be absent; the recurring items are
// then an empty array.
base::Outcome<base::Document> payroll_person_profile(db::Db& db, std::optional<std::uint32_t> user_no,
                                                     std::string_view month) {
  if (!user_no) return base::refuse(base::RefusalKind::invalid_input, people::kBadUserNoText);
  // Only the check matters here; the parsed value is discarded and the text itself is passed on to
  // the later reads.
  if (auto ym = parse_year_month(month); !ym) return std::unexpected(ym.error());

  json::Object person;
  {
    auto st = db.prepare(kPersonSql);
    if (!st) return db::refused(st.error());
    if (auto b = st->bind_all(*user_no); !b) return db::refused(b.error());
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) return base::refuse(base::RefusalKind::not_found, kNoSuchPersonText);
    person = json::Object{{"employment_end", st->text(2)},
                          {"employment_start", st->text(1)},
                          {"employment_status", st->text(3)},
                          {"name", st->text(0)},
                          {"user_no", *user_no}};
  }
  auto person_id = auth::find_current_person_id(db, *user_no);
  if (!person_id) return db::refused(person_id.error());
  auto versions = read_versions(db, *user_no);
  if (!versions) return std::unexpected(versions.error());
  auto recurring = person_recurring(db, *person_id);
  if (!recurring) return std::unexpected(recurring.error());
  // The minimum wage is looked up by day, so the month is represented by its first: "2024-05" asks
  // for "2024-05-01".
  auto minimum = minimum_wage_on(db, std::string(month) + "-01");
  if (!minimum) return std::unexpected(minimum.error());
  auto allowances = recurring_wage_allowances(db, *person_id, month);
  if (!allowances) return std::unexpected(allowances.error());
  // So that the editor asks for grades only where the tables can give them, and says why not.
  auto grades = grade_tables_ready(db, month);
  if (!grades) return std::unexpected(grades.error());

  // The newest version is copied, not moved, because `versions` must still hold it when the array
  // is moved into the answer below. The choice follows the sort order of kVersionsSql alone;
  // `month` plays no part in it. Without versions the profile is null.
  json::Value profile = versions->empty() ? json::Value() : versions->front();
  const json::Object answer{
      {"allowances", *allowances},
      {"grades_from", grades->from},
      {"grades_note", grades->note},
      {"minimum_hourly_wage", *minimum ? json::Value((*minimum)->hourly) : json::Value()},
      {"minimum_wage", *minimum ? json::Value((*minimum)->monthly) : json::Value()},
      {"month", month},
      {"person", std::move(person)},
      {"person_id", *person_id},
      {"profile", std::move(profile)},
      {"recurring", std::move(*recurring)},
      {"versions", std::move(*versions)},
  };
  return base::answer_with_ok(true, std::move(answer));
}

db::Result<ProfileInsurance> profile_insurance_fields(db::Db& db, std::int64_t profile_id) {
  auto st = db.prepare_cached(kInsuranceSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind_all(profile_id); !b) return std::unexpected(b.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  ProfileInsurance out;
  auto disaster = int_column(**st, 0);
  if (!disaster) return std::unexpected(disaster.error());
  out.disaster_wage = *disaster;
  // The order of these pointers must match columns 1 to 4 of kInsuranceSql. All four are text, so
  // a swap would pass the type checks and fill the wrong fields.
  std::string* texts[] = {&out.work_time_type, &out.labor_status, &out.health_status, &out.pension_status};
  for (int i = 0; i < 4; ++i) {
    auto t = text_column(**st, i + 1);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  return out;
}

// Goes over the columns twice, first to check them in query order and then to write them in name
// order. The writer is not touched until the last check has passed, so an error leaves no
// half-written object behind.
db::Result<void> write_overview_person(json::Writer& w, const db::Stmt& row) {
  // Columns 3 to 23 are null together for a person without a version in force.
  enum class Col { user_no, text, integer, real, nullable_text, flag, boolean };
  // The position of an entry in kColumns is its column number in the query; unlike Member, it
  // carries no number of its own.
  struct Entry {
    const char* name;
    Col kind;
  };
  static constexpr Entry kColumns[] = {
      {"user_no", Col::user_no},
      {"name", Col::text},
      {"emp_id", Col::text},
      {"profile_id", Col::integer},
      {"effective_from", Col::nullable_text},
      {"base_salary", Col::integer},
      {"pay_type", Col::nullable_text},
      {"daily_rate", Col::integer},
      {"hourly_rate", Col::integer},
      {"labor_wage", Col::integer},
      {"health_wage", Col::integer},
      {"pension_wage", Col::integer},
      {"health_dependents", Col::integer},
      {"tax_dependents", Col::integer},
      {"employer_pension_rate", Col::real},
      {"voluntary_pension_rate", Col::real},
      {"disaster_rate_bp", Col::integer},
      {"included", Col::flag},
      {"exception_note", Col::nullable_text},
      {"monthly_withholding_method", Col::nullable_text},
      {"tax_residency", Col::nullable_text},
      {"employment_start", Col::nullable_text},
      {"employment_end", Col::nullable_text},
      {"disaster_wage", Col::integer},
      {"profile_covers_start", Col::boolean},
  };
  constexpr std::size_t kCount = std::size(kColumns);
  // The columns in byte order of their member names, worked out once.
  static const std::array<int, kCount> kWritten = [] {
    std::array<int, kCount> order{};
    for (std::size_t i = 0; i < kCount; ++i) order[i] = static_cast<int>(i);
    // Sorts column numbers, not the entries, so that the query order stays intact for the checks.
    // The result begins 5, 7, 16, for base_salary, daily_rate and disaster_rate_bp.
    std::sort(order.begin(), order.end(),
              [](int a, int b) { return std::string_view(kColumns[a].name) < std::string_view(kColumns[b].name); });
    return order;
  }();
  // Every column read and checked in column order first, so that the first bad one is the error.
  std::array<db::Value, kCount> values;
  for (int col = 0; col < static_cast<int>(kCount); ++col) {
    const Entry& e = kColumns[col];
    db::Value& v = values[col];
    v = row.value(col);
    const bool null = v.type == db::Value::Type::Null;
    switch (e.kind) {
      case Col::user_no: {
        auto n = int_column(row, col);
        if (!n) return std::unexpected(n.error());
        // Keeps the later cast to 32 bits exact: 4294967295 passes, while 4294967296 would turn
        // into 0 and is refused.
        if (*n < 0 || *n > 0xFFFFFFFFLL) return std::unexpected(column_type_error(row, col, "a user number"));
        break;
      }
      case Col::text:
        if (auto t = text_column(row, col); !t) return std::unexpected(t.error());
        break;
      case Col::nullable_text:
        if (!null && v.type != db::Value::Type::Text) return std::unexpected(column_type_error(row, col, "text"));
        break;
      case Col::integer:
      case Col::flag:
      case Col::boolean:
        // Null is allowed for integers and flags, since a person may have no version in force. A
        // boolean must always have a value, so its null goes on to the type check and fails there.
        if (null && e.kind != Col::boolean) break;
        if (v.type != db::Value::Type::Integer) return std::unexpected(column_type_error(row, col, "an integer"));
        break;
      case Col::real:
        if (null) break;
        if (auto r = real_column(row, col); !r) return std::unexpected(r.error());
        break;
    }
  }
  w.open_object();
  for (int col : kWritten) {
    const Entry& e = kColumns[col];
    const db::Value& v = values[col];
    w.name(e.name);
    // Nulls are written as JSON null before the switch, which can then read the number or text of
    // each value without asking again.
    if (v.type == db::Value::Type::Null && e.kind != Col::text) {
      w.value(nullptr);
      continue;
    }
    switch (e.kind) {
      case Col::user_no: w.value(static_cast<std::uint32_t>(v.i)); break;
      case Col::text:
      case Col::nullable_text: w.value(v.s); break;
      case Col::integer: w.value(v.i); break;
      case Col::flag:
      case Col::boolean: w.value(v.i != 0); break;
      case Col::real: w.value(json::Value(v.type == db::Value::Type::Real ? v.r : static_cast<double>(v.i))); break;
    }
  }
  w.close_object();
  return {};
}

}  // namespace payroll
