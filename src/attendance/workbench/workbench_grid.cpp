/*
 * Assembles the planning grid for one page of people over a run of dates. It picks the page, lists
 * the dates and looks up which months are closed, then goes person by person: one compliance check
 * for the whole period, whose warnings are handed out to the cells by date. Each cell combines the
 * arrangement in force, the stored draft and the assigned plan. The draft list is gathered
 * separately for the whole period, independent of the page and its filters. The first failure ends
 * the call.
 */
#include "attendance/workbench/workbench_grid.h"

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_compliance.h"
#include "attendance/workbench/workbench_config.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/workbench/workbench_rows.h"
#include "base/strings.h"
#include "db/like_pattern.h"

namespace attendance {
namespace {

using base::json::Value;

constexpr std::string_view kMonthClosedSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_period_closes WHERE status='closed' AND month=?1)";
constexpr std::string_view kDraftSql = "SELECT payload FROM attendance_wb_days WHERE person_id=?1 AND work_date=?2";
// An assignment without an end date stays open. Should several cover the date, the one that
// started last is taken.
constexpr std::string_view kCellPlanSql =
    "SELECT plan_id FROM attendance_wb_assignments WHERE person_id=?1 AND starts_on<=?2 AND (ends_on IS NULL OR "
    "ends_on>=?2) ORDER BY starts_on DESC LIMIT 1";
// The first parameter serves twice, as the start of the period and as the cut-off for employment
// end dates, so drafts of people who left before the period are omitted. An empty end date counts
// as none.
constexpr std::string_view kPeriodDraftsSql =
    "SELECT u.user_no, d.work_date, d.payload\n"
    "    FROM attendance_wb_days d\n"
    "    JOIN person_identity p ON p.id=d.person_id AND p.retired_at IS NULL\n"
    "    JOIN users u ON u.user_no=p.user_no\n"
    "    WHERE d.work_date BETWEEN ?1 AND ?2\n"
    "      AND u.employment_status IN ('active','leave_pending') AND u.person_kind='staff'\n"
    "      AND (u.employment_end IS NULL OR u.employment_end='' OR u.employment_end>=?1)\n"
    "    ORDER BY u.user_no, d.work_date";

using Fail = std::unexpected<base::Refusal>;


// Gives the year-and-month prefix, the key under which closed months are stored. Text that is too
// short gives an empty key, which is not in the map and so reads as open.
std::string month_of(std::string_view date) { return date.size() >= 7 ? std::string(date.substr(0, 7)) : std::string(); }

struct GridPage {
  std::vector<GridPersonRow> people;
  std::size_t total = 0;
  std::size_t page = 1;
};

// Reads all matching people and cuts the page out in memory, which also yields the total for the
// pager.
base::Outcome<GridPage> select_people(db::Db& db, const GridQuery& q, std::string_view from) {
  auto st = db.prepare(kGridPeopleSql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(q.q, db::like_contains_pattern(q.q), q.department, from); !b) return db::refused(b.error());
  auto rows = grid_person_rows(*st);
  if (!rows) return db::refused(rows.error());
  GridPage out;
  out.total = rows->size();
  // Rounds up: 120 people make 3 pages, so a request for page 9 becomes page 3 and shows rows 100
  // to 119. The minimum of 1 keeps the page number valid when nobody matches.
  const std::size_t pages = std::max<std::size_t>(1, (out.total + kGridPageSize - 1) / kGridPageSize);
  out.page = q.page == 0 ? 1 : (q.page > pages ? pages : static_cast<std::size_t>(q.page));
  const std::size_t first = (out.page - 1) * kGridPageSize;
  for (std::size_t i = first; i < rows->size() && i < first + kGridPageSize; ++i) out.people.push_back((*rows)[i]);
  return out;
}

// Gives none when no draft row exists, the raw text when there is one, and a refusal when the read
// fails.
base::Outcome<std::optional<std::string>> stored_draft(db::Db& db, std::int64_t person_id,
                                                       const std::string& date) {
  auto st = db.prepare_cached(kDraftSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(person_id, date); !b) return db::refused(b.error());
  auto stepped = (*st)->step();
  if (!stepped) return db::refused(stepped.error());
  if (!*stepped) return std::optional<std::string>{};
  auto text = (*st)->checked_text(0);
  if (!text) return db::refused(text.error());
  // A row whose payload is NULL is a storage error, not the same as having no draft.
  if (!*text) return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "payload"});
  return std::optional<std::string>{std::move(**text)};
}

base::Outcome<Value> parsed_payload(const std::string& payload) {
  auto doc = base::json::parse(payload);
  if (!doc) return base::refuse(base::RefusalKind::storage, doc.error());
  return std::move(*doc);
}

// The closed months and the warnings are worked out once by the caller and passed in, so a cell
// only runs the queries that depend on its own person and date.
base::Outcome<Value> grid_cell(db::Db& db, const GridPersonRow& person, base::Date date,
                               const std::map<std::string, bool>& closed_months,
                               const std::vector<ComplianceWarning>& warnings) {
  const std::string date_text = base::format_date(date);
  auto day = workbench_day_of_person(db, person.person_id, date);
  if (!day) return Fail(std::move(day.error()));
  auto draft = stored_draft(db, person.person_id, date_text);
  if (!draft) return Fail(std::move(draft.error()));

  Value arrangement(nullptr);
  bool legacy = false;
  // The weekly roster is consulted only when the workbench has nothing for the date. The legacy
  // flag marks such a cell, and its source text still says that nothing has been planned.
  if (*day) {
    arrangement = arrangement_json((*day)->arrangement);
  } else {
    auto older = legacy_day_arrangement(db, person.user_no, date);
    if (!older) return Fail(std::move(older.error()));
    if (*older) {
      arrangement = arrangement_json(**older);
      legacy = true;
    }
  }

  // Looked up independently of the arrangement, so a date decided by a published correction still
  // reports the plan assigned underneath it.
  auto plan = db.query_int_cached(kCellPlanSql, person.person_id, date_text);
  if (!plan) return db::refused(plan.error());

  base::json::Array issues;
  // The list covers the person's whole period, so each cell keeps just the warnings of its own
  // date.
  for (const ComplianceWarning& w : warnings)
    if (w.date == date) issues.push_back(base::json::Object{{"kind", w.kind}, {"msg", w.message}});

  Value draft_value(nullptr);
  // The draft is returned beside the arrangement in force and does not replace it. A draft that
  // does not parse fails the whole grid.
  if (*draft) {
    auto parsed = parsed_payload(**draft);
    if (!parsed) return Fail(std::move(parsed.error()));
    draft_value = std::move(*parsed);
  }
  const auto closed = closed_months.find(month_of(date_text));
  return Value(base::json::Object{
      {"date", date_text},
      {"issues", std::move(issues)},
      {"plan_id", *plan ? Value(**plan) : Value(nullptr)},
      {"arrangement", std::move(arrangement)},
      {"source", *day ? (*day)->source : std::string(kNotPlannedSource)},
      {"legacy", legacy},
      {"draft", std::move(draft_value)},
      {"closed", closed != closed_months.end() && closed->second},
  });
}

}  // namespace

base::Outcome<base::Document> workbench_grid(db::Db& db, const GridQuery& query) {
  const auto& from = query.from;
  // The query carries the result of reading the start date; a refusal made there is passed on
  // before any database work.
  if (!from) return Fail(from.error());
  const std::string from_text = base::format_date(*from);
  // The lower bound guarantees that the date list is not empty when its last element is taken
  // below; the upper bound limits the number of cells per person.
  if (query.days < 1 || query.days > kMaxGridDays) return base::refuse(base::RefusalKind::invalid_input, kGridDaysText);

  auto page = select_people(db, query, from_text);
  if (!page) return Fail(std::move(page.error()));
  auto settings = compliance_settings(db);
  if (!settings) return db::refused(settings.error());

  std::vector<base::Date> dates;
  for (std::uint64_t i = 0; i < query.days; ++i)
    dates.push_back(base::Date{std::chrono::sys_days{*from} + std::chrono::days{static_cast<int>(i)}});
  const base::Date last = dates.back();

  // Asked once per month of the period, not per cell.
  std::map<std::string, bool> closed_months;
  // A period of 31 days touches three months at most, so the map stays tiny and the cells need no
  // query of their own for this.
  for (const base::Date d : dates) {
    const std::string month = month_of(base::format_date(d));
    if (closed_months.contains(month)) continue;
    auto closed = db.query_int(kMonthClosedSql, month);
    if (!closed) return db::refused(closed.error());
    closed_months[month] = *closed && **closed != 0;
  }

  base::json::Array people;
  std::int64_t compliance_count = 0;
  for (const GridPersonRow& person : page->people) {
    auto warnings = check_schedule_compliance(db, *settings, person.person_id, person.user_no, *from, last, true);
    if (!warnings) return Fail(std::move(warnings.error()));
    // Adds up warnings for the people on this page only, so the figure changes from page to page,
    // unlike the draft count.
    compliance_count += static_cast<std::int64_t>(warnings->size());
    base::json::Array cells;
    for (const base::Date d : dates) {
      auto cell = grid_cell(db, person, d, closed_months, *warnings);
      if (!cell) return Fail(std::move(cell.error()));
      cells.push_back(std::move(*cell));
    }
    people.push_back(base::json::Object{
        {"person_id", person.person_id},
        {"user_no", static_cast<std::int64_t>(person.user_no)},
        {"emp_id", person.emp_id},
        {"name", person.name},
        {"department", person.department},
        {"employment_status", person.employment_status},
        {"days", std::move(cells)},
    });
  }

  // Every draft of the period, whoever the page shows; drafts of closed months can no longer be
  // published, so they stay out of the list.
  auto draft_rows = db.query_rows(kPeriodDraftsSql, from_text, base::format_date(last));
  if (!draft_rows) return db::refused(draft_rows.error());
  base::json::Array period_drafts;
  for (const db::Row& r : *draft_rows) {
    // All three columns are checked before their values are read, so a row of unexpected types
    // refuses the call.
    if (r[0].type != db::Value::Type::Integer || r[1].type != db::Value::Type::Text || r[2].type != db::Value::Type::Text)
      return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "attendance_wb_days"});
    const auto closed = closed_months.find(month_of(r[1].s));
    // The same map as for the cells is enough here, because the query returns only dates within
    // the period.
    if (closed != closed_months.end() && closed->second) continue;
    auto draft = parsed_payload(r[2].s);
    if (!draft) return Fail(std::move(draft.error()));
    period_drafts.push_back(base::json::Object{{"user_no", r[0].i}, {"date", r[1].s}, {"draft", std::move(*draft)}});
  }

  auto revision = read_workbench_revision(db);
  if (!revision) return Fail(std::move(revision.error()));
  auto departments = workbench_department_list(db);
  if (!departments) return db::refused(departments.error());

  // Taken before the list is moved into the answer, and after drafts of closed months were
  // dropped, so it matches the entries returned.
  const auto draft_count = static_cast<std::int64_t>(period_drafts.size());
  return base::answer_with_ok(true, base::json::Object{
                                        {"revision", *revision},
                                        {"from", from_text},
                                        {"days", static_cast<std::int64_t>(query.days)},
                                        {"page", static_cast<std::int64_t>(page->page)},
                                        {"page_size", static_cast<std::int64_t>(kGridPageSize)},
                                        {"total", static_cast<std::int64_t>(page->total)},
                                        {"people", std::move(people)},
                                        {"draft_count", draft_count},
                                        {"period_drafts", std::move(period_drafts)},
                                        {"compliance_count", compliance_count},
                                        {"departments", base::json::Array(departments->begin(), departments->end())},
                                    });
}

}  // namespace attendance
