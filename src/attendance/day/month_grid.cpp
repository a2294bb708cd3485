#include "attendance/day/month_grid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "attendance/day/day_board.h"
#include "attendance/day_schedule.h"
#include "attendance/day_values.h"
#include "timezones/dates.h"
#include "attendance/day/month_report.h"
#include "base/json.h"

namespace attendance {
namespace {

namespace json = base::json;

constexpr std::string_view kWeekdays[] = {"一", "二", "三", "四", "五", "六", "日"};

bool one_of(std::string_view text, std::initializer_list<std::string_view> list) {
  for (std::string_view s : list)
    if (text == s) return true;
  return false;
}

// The code of a day that is today or earlier, counted into the person's totals.
std::string_view classify_past(const DayRowFigures& r, MonthGridTotals& p) {
  std::string_view code;
  if (one_of(r.status, {"請假日有打卡", "未打卡", "部分未打卡", "部分請假", "缺上班卡", "缺下班卡", "班別待確認",
                        "多段打卡待覆核"})) {
    code = "absent", ++p.absent_days;
  } else if (r.leave_approved_units > 0 || r.status == "請假") {
    code = "leave";
  } else if (r.late_minutes > 0 || r.early_minutes > 0 || r.status.find("遲到") != std::string::npos ||
             r.status.find("早退") != std::string::npos) {
    code = "late", ++p.ok_days, p.late_minutes += r.late_minutes, p.early_minutes += r.early_minutes;
  } else if (one_of(r.status, {"未排班有打卡", "休息日有打卡"})) {
    // A day without work that has punches is a day present, as the punch report counts it; it is
    // overtime where approved overtime covers the punches, and never late, as no shift began.
    code = r.overtime_approved_minutes > 0 && r.overlap_minutes && *r.overlap_minutes > 0 ? "ot" : "ok";
    ++p.ok_days;
  } else if (r.overtime_approved_minutes > 0) {
    code = "ot", ++p.ok_days;
  } else if (one_of(r.status, {"休息日", "國定假日", "休假"})) {
    code = "rest";
  } else if (one_of(r.day_type, {kLabelRestDay, kLabelRegularOff, "國定假日", "rest", "rest_day", "holiday"}) &&
             r.observed_minutes == 0) {
    code = "rest";
  } else if (r.status == "未排班") {
    code = "unassigned";
  } else if (r.status == "尚未上班") {
    code = "future";
  } else if (r.observed_minutes > 0 || one_of(r.status, {"正常", "已打卡"}) || (r.status == "進行中" && !r.first.empty())) {
    // A shift under way counts as a day present once its first punch is in, as the punch report counts it.
    code = "ok", ++p.ok_days;
  } else {
    code = "ok";
  }
  p.ot_minutes += r.overtime_approved_minutes;
  p.pending_count += r.pending;
  p.leave_units += r.leave_approved_units;
  return code;
}

// A day after today changes no total.
std::string_view classify_future(const DayRowFigures& r) {
  if (r.leave_approved_units > 0 || r.status == "請假") return "leave";
  if (one_of(r.status, {"休息日", "國定假日", "休假"})) return "rest";
  if (one_of(r.day_type, {kLabelRestDay, kLabelRegularOff, "國定假日"})) return "rest";
  if (r.status == "未排班") return "unassigned";
  return "future";
}

// A map built from an initializer list copies every member; a month of 31 cells for hundreds of
// people is built member by member instead, in key order, each moved in.
template <class V>
void put(json::Object& o, const char* name, V&& value) {
  o.emplace_hint(o.end(), name, std::forward<V>(value));
}

json::Value cell(std::string_view code, const std::string& date, const DayRowFigures& r) {
  json::Object o;
  put(o, "code", code);
  put(o, "date", date);
  put(o, "day_type", r.day_type);  // the kind of day, for the tooltip
  put(o, "early", r.early_minutes);
  put(o, "first", r.first);
  put(o, "last", r.last);
  put(o, "late", r.late_minutes);
  put(o, "leave_label", r.leave_label);
  put(o, "leave_units", r.leave_approved_units);
  put(o, "ot", r.overtime_approved_minutes);
  put(o, "pending", r.pending > 0);
  put(o, "status", r.status);
  put(o, "worked", r.observed_minutes);
  return o;
}

json::Value placeholder(const std::string& date) {
  return cell("unassigned", date, DayRowFigures{.status = std::string(kGridPlaceholderStatus)});
}

double round_two(double v) { return std::round(v * 100.0) / 100.0; }  // halves away from zero

}  // namespace

json::Value member_month_summary(std::uint32_t user_no, MonthGridPerson p, const std::vector<std::string>& dates) {
  json::Array days;
  for (std::size_t i = 0; i < dates.size(); ++i) days.push_back(p.cells[i] ? std::move(*p.cells[i]) : placeholder(dates[i]));
  json::Object summary;
  put(summary, "absent_days", p.totals.absent_days);
  put(summary, "early_minutes", p.totals.early_minutes);
  put(summary, "late_minutes", p.totals.late_minutes);
  put(summary, "leave_units", round_two(p.totals.leave_units));
  put(summary, "ok_days", p.totals.ok_days);
  put(summary, "ot_minutes", p.totals.ot_minutes);
  put(summary, "pending_count", p.totals.pending_count);
  json::Object o;
  put(o, "days", std::move(days));
  put(o, "name", std::move(p.name));
  put(o, "summary", std::move(summary));
  put(o, "user_no", static_cast<unsigned long long>(user_no));
  return o;
}

std::string_view classify_month_day(const DayRowFigures& day, bool after_today, MonthGridTotals& totals) {
  return after_today ? classify_future(day) : classify_past(day, totals);
}

base::Outcome<std::string> attendance_month_grid(db::Db& db, std::string_view month,
                                                 std::string_view search, std::uint64_t page,
                                                 const ListOrder& list_order) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  const std::string today = today_text();
  const std::uint64_t asked = page == 0 ? 1 : page;
  const auto first = std::chrono::sys_days{range->first};
  const auto count = (std::chrono::sys_days{range->last} - first).count() + 1;
  // One snapshot: the people are put in order and their days evaluated at the same state.
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }

  // Every person of the month's days in order of first appearance, none of them evaluated yet.
  std::vector<std::string> dates;
  json::Array days;
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, std::string> names;
  std::vector<std::vector<PersonOfDay>> listed_on;  // each day's people, in the day's order
  for (std::int64_t index = 0; index < count; ++index) {
    const base::Date day{first + std::chrono::days{index}};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kGridDateOutOfRangeText);
    const std::string date = base::format_date(day);
    dates.push_back(date);
    const unsigned iso = std::chrono::weekday{std::chrono::sys_days{day}}.iso_encoding();
    days.push_back(json::Object{{"date", date},
                                {"day", static_cast<unsigned>(day.day())},
                                {"future", date > today},
                                {"weekday", kWeekdays[iso - 1]},
                                {"weekend", iso >= 6}});
    auto listed = whole_day_people(db, date, search);
    if (!listed) return std::unexpected(listed.error());
    for (const PersonOfDay& person : *listed)
      if (names.try_emplace(person.user_no, person.name).second) order.push_back(person.user_no);
    listed_on.push_back(std::move(*listed));
  }

  // The report's people in the report's order (a header's word orders them as it orders the
  // report's table), then those without a punch in the month (or no longer employed) in order of
  // first appearance, the same word ordering them among themselves. Page by page the grid then
  // shows the table's people of that page in the table's order, and the others after the last of
  // the table's pages.
  auto report = month_report_people(db, month, search, list_order);
  if (!report) return std::unexpected(report.error());
  std::map<std::uint32_t, std::size_t> rank;
  for (std::size_t i = 0; i < report->size(); ++i) rank.try_emplace((*report)[i].first, i);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) {
    const auto ra = rank.find(a), rb = rank.find(b);
    if (ra == rank.end() || rb == rank.end()) return ra != rank.end() && rb == rank.end();
    return ra->second < rb->second;
  });
  if (!list_order.key.empty()) {
    const auto others = std::ranges::find_if(order, [&](std::uint32_t u) { return !rank.contains(u); });
    std::vector<std::uint32_t> rest(others, order.end());
    std::vector<SortValue> values;
    values.reserve(rest.size());
    for (std::uint32_t user_no : rest)
      values.push_back(month_report_value(user_no, {.name = names[user_no]}, list_order.key));
    order_rows(rest, values, list_order.desc);
    std::ranges::copy(rest, others);
  }
  const std::uint64_t total = order.size(), page_size = kDayBoardPageSize;
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + page_size - 1) / page_size);
  const std::uint64_t from = (std::min(asked, pages) - 1) * page_size, to = std::min(total, from + page_size);

  // Only the page's people are evaluated, day by day.
  const std::set<std::uint32_t> shown(order.begin() + static_cast<std::ptrdiff_t>(from),
                                      order.begin() + static_cast<std::ptrdiff_t>(to));
  std::map<std::uint32_t, MonthGridPerson> people;
  std::set<std::uint32_t> named;
  for (std::uint32_t user_no : shown) people[user_no].cells.resize(static_cast<std::size_t>(count));
  for (std::size_t index = 0; index < dates.size() && !shown.empty(); ++index) {
    const std::string& date = dates[index];
    std::vector<PersonOfDay> of_page;
    for (PersonOfDay& person : listed_on[index])
      if (shown.contains(person.user_no)) of_page.push_back(std::move(person));
    if (of_page.empty()) continue;
    auto board = whole_day_board(db, date, std::move(of_page));
    if (!board) return std::unexpected(board.error());
    for (const DayBoardRow& row : board->rows) {
      const DayRowFigures r = day_board_row_figures(row);
      if (!r.user_no) continue;
      const auto it = people.find(*r.user_no);
      if (it == people.end()) continue;
      // The name of the first row in which the person appears.
      if (named.insert(*r.user_no).second) it->second.name = r.name;
      const std::string_view code = classify_month_day(r, date > today, it->second.totals);
      it->second.cells[index] = cell(code, date, r);
    }
  }

  json::Array out;
  for (std::uint64_t i = from; i < to; ++i) {
    const std::uint32_t user_no = order[static_cast<std::size_t>(i)];
    auto node = people.extract(user_no);
    out.push_back(member_month_summary(user_no, std::move(node.mapped()), dates));
  }
  return json::dump(json::Object{{"days", std::move(days)},
                                 {"month", month},
                                 {"ok", true},
                                 {"page", static_cast<unsigned long long>(asked)},
                                 {"page_size", static_cast<unsigned long long>(page_size)},
                                 {"people", std::move(out)},
                                 {"total", static_cast<unsigned long long>(total)}});
}

}  // namespace attendance
