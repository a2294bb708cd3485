// The monthly punch report: raw punches counted per person and in total, and the requests of the
// month still waiting for review. No schedule takes part, so it shows before any is set up.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/list_order.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::uint64_t kMonthReportPageSize = 100;
inline constexpr int kMonthReportPendingCap = 300;  // entries of each request kind

// The sort words of the person rows; any other word keeps the order by user position.
inline constexpr std::string_view kMonthReportSortKeys[] = {
    "name", "punch_count", "active_days", "first_punch_date", "last_punch_date"};

// {"ok","month","from","to","summary","total","page","page_size","rows","pending"} in this order.
// Person rows are put in `order` (by user position by default), then served 100 a page; the
// filter keeps rows whose "<user_no> <lower-cased name>" contains it ("#<number>" that position),
// and then the summary and the pending requests count and list only the people it keeps (no
// punch of nobody). With `scope` only the people the account approves are counted and listed
// (punches of nobody included). The month's,
// a stored date's or the cutoff's message, or the database error's text, on failure.
base::Outcome<base::Document> attendance_month_report(db::Db& db, std::string_view month, std::string_view filter,
                                                      std::uint64_t page, std::optional<std::int64_t> scope,
                                                      const ListOrder& order = {});

// A person row's figures as the sort words read them.
struct MonthReportFigures {
  std::string name;
  long long punch_count = 0;
  std::uint64_t active_days = 0;
  std::string first_punch_date, last_punch_date;
};
// The row's value under one of kMonthReportSortKeys (none under any other word); a person without
// a punch in the month has 0 punches and days and no dates.
SortValue month_report_value(std::uint32_t user_no, const MonthReportFigures& row, std::string_view key);

// Every person row of the report over all people, filtered, in `order` as the report's pages
// list them: the people the month grid lists first.
base::Outcome<std::vector<std::pair<std::uint32_t, MonthReportFigures>>> month_report_people(
    db::Db& db, std::string_view month, std::string_view filter, const ListOrder& order = {});

// The report over all people.
base::Outcome<base::Document> serve_attendance_month(db::Db& db, std::string_view month, std::string_view filter,
                                                     std::uint64_t page, const ListOrder& order = {});
// The report of the people the account approves.
base::Outcome<base::Document> serve_manager_month(db::Db& db, std::int64_t account_id, std::string_view month,
                                                  std::string_view filter, std::uint64_t page,
                                                  const ListOrder& order = {});

}  // namespace attendance
