#include "payroll/month_overview.h"

#include "attendance/leave/leave_guards.h"
#include "base/json_writer.h"
#include "payroll/minimum_wages.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_sources.h"
#include "payroll/profile_view.h"
#include "payroll/recurring_items.h"
#include "payroll/source_list.h"

namespace payroll {
namespace {

namespace json = base::json;

// Staff employed in the month (and active staff without a hire date), each with the live
// version in force on the earlier of the month's last day and the employment end.
// ?1 first day, ?2 last day, ?3 first day.
constexpr std::string_view kPeopleSql =
    "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),p.id,p.effective_from,p.base_salary,p.pay_type,"
    "p.daily_rate,p.hourly_rate,p.labor_wage,p.health_wage,p.pension_wage,p.health_dependents,p.tax_dependents,"
    "p.employer_pension_rate,p.voluntary_pension_rate,p.disaster_rate_bp,p.included,p.exception_note,"
    "p.monthly_withholding_method,p.tax_residency,u.employment_start,u.employment_end,p.disaster_wage,"
    "(COALESCE(u.employment_start,'')<>'' AND EXISTS(SELECT 1 FROM live_payroll_profiles c "
    "WHERE c.user_no=u.user_no AND c.effective_from<=MAX(?1,u.employment_start))) "
    "FROM users u LEFT JOIN live_payroll_profiles p ON p.user_no=u.user_no AND p.effective_from="
    "(SELECT MAX(q.effective_from) FROM live_payroll_profiles q WHERE q.user_no=u.user_no AND q.effective_from<="
    "(CASE WHEN COALESCE(u.employment_end,'')<>'' AND u.employment_end<?2 THEN u.employment_end ELSE ?2 END)) "
    "WHERE u.person_kind='staff' AND ((u.employment_status='active' AND COALESCE(u.employment_start,'')='') OR "
    "(COALESCE(u.employment_start,'')<>'' AND u.employment_start<=?2 AND "
    "(COALESCE(u.employment_end,'')='' OR u.employment_end>=?3))) ORDER BY u.name,u.user_no";
constexpr std::string_view kItemsSql =
    "SELECT id,user_no,kind,label,amount,note,nhi_company_salary,nhi_employee_bonus,payment_date,"
    "withholding_method,adjustment_target,origin FROM live_payroll_items WHERE month=?1 ORDER BY user_no,id";

constexpr std::string_view kSourceKeys[] = {kLaborGradeKey,   kLaborShareKey, kLaborDisasterRateKey,
                                            kLaborPensionGradeKey, kHealthGradeKey, kHealthShareKey,
                                            kWithholdingTableKey};

// The rows as the text of one JSON array, each row written as it is read: a tree of thousands
// of rows would cost several times the queries themselves.
template <class RowJson>
base::Outcome<std::string> rows_text(db::Db& db, std::string_view sql, RowJson row_json, const auto&... args) {
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(args...); !b) return db::refused(b.error());
  std::string out;
  json::Writer w(out);
  w.open_array();
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    auto entry = row_json(*st);
    if (!entry) return db::refused(entry.error());
    w.value(*entry);
  }
  w.close_array();
  return out;
}

}  // namespace

db::Result<json::Value> payroll_item_row_json(const db::Stmt& row) {
  enum class Kind { integer, text, flag };
  struct Member {
    const char* name;
    int col;
    Kind kind;
  };
  static constexpr Member kMembers[] = {
      {"id", 0, Kind::integer},          {"user_no", 1, Kind::integer},
      {"kind", 2, Kind::text},           {"label", 3, Kind::text},
      {"amount", 4, Kind::integer},      {"note", 5, Kind::text},
      {"nhi_company_salary", 6, Kind::flag}, {"nhi_employee_bonus", 7, Kind::flag},
      {"payment_date", 8, Kind::text},   {"withholding_method", 9, Kind::text},
      {"adjustment_target", 10, Kind::text}, {"origin", 11, Kind::text},
  };
  json::Object out;
  for (const Member& m : kMembers) {
    if (m.kind == Kind::text) {
      auto t = text_column(row, m.col);
      if (!t) return std::unexpected(t.error());
      out.emplace(m.name, std::move(*t));
    } else {
      auto n = int_column(row, m.col);
      if (!n) return std::unexpected(n.error());
      out.emplace(m.name, m.kind == Kind::flag ? json::Value(*n != 0) : json::Value(*n));
    }
  }
  return json::Value(std::move(out));
}

base::Outcome<base::Document> payroll_month_overview(db::Db& db, std::string_view month) {
  if (auto ym = parse_year_month(month); !ym) return std::unexpected(ym.error());
  auto days = month_first_last_day(month);
  if (!days) return std::unexpected(days.error());

  // Each person written as the row is read: values of tens of thousands of rows would cost several
  // times the query itself.
  auto people = db.prepare(kPeopleSql);
  if (!people) return db::refused(people.error());
  if (auto b = people->bind_all(days->first, days->last, days->first); !b) return db::refused(b.error());
  std::string people_text;
  json::Writer rows(people_text);
  rows.open_array();
  for (;;) {
    auto row = people->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    if (auto written = write_overview_person(rows, *people); !written) return db::refused(written.error());
  }
  rows.close_array();
  auto closed = db.query_int(attendance::kMonthClosedSql, month);
  if (!closed) return db::refused(closed.error());
  auto items = rows_text(db, kItemsSql, payroll_item_row_json, month);
  if (!items) return std::unexpected(items.error());

  json::Object sources;
  for (std::string_view key : kSourceKeys)
    sources.emplace(std::string(key), payroll_source_for_date(db, key, month).has_value());

  // The `items` array of the recurring-items list, as that list writes it.
  auto recurring = list_recurring_items(db);
  if (!recurring) return std::unexpected(recurring.error());
  auto wages = minimum_wages_list(db);
  if (!wages) return std::unexpected(wages.error());

  // Members in byte order of their names; the three long arrays go in as written.
  return base::answer_with_ok(true, json::Object{{"attendance_closed", closed->value_or(0) != 0},
                                                 {"items", json::written(std::move(*items))},
                                                 {"minimum_wages", json::Value(std::move(*wages))},
                                                 {"month", month},
                                                 {"people", json::written(std::move(people_text))},
                                                 {"recurring", json::written(std::move(*recurring))},
                                                 {"sources", json::Value(std::move(sources))}});
}

}  // namespace payroll
