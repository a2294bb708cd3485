#include "attendance/day/month_grid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attendance/day/day_board.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/evaluation_depth.h"
#include "attendance/roster/roster_day.h"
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

// What every day up to today adds to the totals, whatever its code.
void add_day_figures(const DayRowFigures& r, MonthGridTotals& p) {
  p.ot_minutes += r.overtime_approved_minutes;
  p.pending_count += r.pending;
  p.leave_units += r.leave_approved_units;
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
  add_day_figures(r, p);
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

// Every person of the month's days in the grid's order, before a page is cut from it, with what
// evaluating a page needs: the name, whether the person is employed (so listed on every date),
// and each date's former employees (sorted by position).
struct GridPeople {
  std::vector<std::uint32_t> order;
  std::vector<std::string> names;
  std::vector<bool> employed;
  std::vector<std::vector<std::uint32_t>> former_on;
};

// The order of a month's people kept per database file, month, search and sort word while the
// kept day rows' watch stands where it was read: the watch moves with every change of the people,
// their rosters, requests and punches that could list someone on a date or move them in the
// report's order. A few are kept, as a whole workforce's order is a few megabytes.
struct KeptGridPeople {
  EvaluationWatch watch;
  std::shared_ptr<const GridPeople> people;
};
using GridKey = std::tuple<std::string, std::string, std::string, std::string, bool>;
constexpr std::size_t kKeptGrids = 8;
std::mutex g_kept_mutex;
std::map<GridKey, KeptGridPeople> g_kept;

base::Outcome<GridPeople> order_grid_people(db::Db& db, std::string_view month, const std::vector<std::string>& dates,
                                            std::string_view search, const ListOrder& list_order) {
  auto listed = dates_people(db, dates, search);
  if (!listed) return std::unexpected(listed.error());
  GridPeople out;
  out.former_on.reserve(dates.size());
  // Order of first appearance: the first date's people in its order (the employed and the former
  // employees it lists, merged by name and position), then each later date's new ones in its order.
  std::unordered_map<std::uint32_t, std::size_t> at;
  at.reserve(listed->employed.size());
  const auto appear = [&](const PersonOfDay& person, bool employed) {
    if (!at.try_emplace(person.user_no, out.order.size()).second) return;
    out.order.push_back(person.user_no);
    out.names.push_back(person.name);
    out.employed.push_back(employed);
  };
  const auto board_order = [](const PersonOfDay& a, const PersonOfDay& b) {
    return std::tie(a.name, a.user_no) < std::tie(b.name, b.user_no);
  };
  for (std::size_t index = 0; index < listed->former_on.size(); ++index) {
    std::vector<PersonOfDay>& former = listed->former_on[index];
    if (index == 0) {
      const std::vector<PersonOfDay>& employed = listed->employed;
      auto e = employed.begin();
      auto f = former.begin();
      while (e != employed.end() || f != former.end())
        if (f == former.end() || (e != employed.end() && !board_order(*f, *e))) appear(*e++, true);
        else appear(*f++, false);
    } else {
      for (const PersonOfDay& person : former) appear(person, false);
    }
    std::vector<std::uint32_t> positions;
    positions.reserve(former.size());
    for (const PersonOfDay& person : former) positions.push_back(person.user_no);
    std::ranges::sort(positions);
    out.former_on.push_back(std::move(positions));
  }

  // The report's people in the report's order (a header's word orders them as it orders the
  // report's table), then those without a punch in the month (or no longer employed) in order of
  // first appearance, the same word ordering them among themselves. Page by page the grid then
  // shows the table's people of that page in the table's order, and the others after the last of
  // the table's pages.
  auto report = month_report_people(db, month, search, list_order);
  if (!report) return std::unexpected(report.error());
  std::vector<std::size_t> places(out.order.size());
  for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
  std::vector<std::size_t> rank(out.order.size(), report->size());
  for (std::size_t i = 0; i < report->size(); ++i)
    if (const auto it = at.find((*report)[i].first); it != at.end()) rank[it->second] = std::min(rank[it->second], i);
  std::ranges::stable_sort(places, [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  if (!list_order.key.empty()) {
    const auto others = std::ranges::find_if(places, [&](std::size_t i) { return rank[i] == report->size(); });
    std::vector<std::size_t> rest(others, places.end());
    std::vector<SortValue> values;
    values.reserve(rest.size());
    for (std::size_t i : rest) values.push_back(month_report_value(out.order[i], {.name = out.names[i]}, list_order.key));
    order_rows(rest, values, list_order.desc);
    std::ranges::copy(rest, others);
  }
  GridPeople ordered;
  ordered.former_on = std::move(out.former_on);
  ordered.order.reserve(places.size());
  ordered.names.reserve(places.size());
  ordered.employed.reserve(places.size());
  for (std::size_t i : places) {
    ordered.order.push_back(out.order[i]);
    ordered.names.push_back(std::move(out.names[i]));
    ordered.employed.push_back(out.employed[i]);
  }
  return ordered;
}

// The month's people in order, kept (see KeptGridPeople) or read afresh.
base::Outcome<std::shared_ptr<const GridPeople>> grid_people(db::Db& db, std::string_view month,
                                                             const std::vector<std::string>& dates,
                                                             std::string_view search, const ListOrder& list_order) {
  auto watch = read_evaluation_watch(db);
  if (!watch) return std::unexpected(std::move(watch.error()));
  std::optional<GridKey> key;
  if (*watch) {
    key.emplace((*watch)->file, std::string(month), std::string(search), list_order.key, list_order.desc);
    std::lock_guard lock(g_kept_mutex);
    if (const auto it = g_kept.find(*key); it != g_kept.end() && it->second.watch == **watch) return it->second.people;
  }
  auto ordered = order_grid_people(db, month, dates, search, list_order);
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  auto shared = std::make_shared<const GridPeople>(std::move(*ordered));
  if (key) {
    std::lock_guard lock(g_kept_mutex);
    if (g_kept.size() >= kKeptGrids && !g_kept.contains(*key)) g_kept.clear();
    g_kept.insert_or_assign(std::move(*key), KeptGridPeople{**watch, shared});
  }
  return shared;
}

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

std::string_view classify_today(const DayRowFigures& r, bool not_arrived, MonthGridTotals& totals) {
  // A shift still under way shows how it stands so far (as the day board does), never a finished
  // day's mark; a late arrival or a leave already says how it stands, and a present person counts.
  const bool under_way = r.status == kWordInProgress || r.status == kWordOnBreak;
  if (!under_way || r.late_minutes > 0 || r.early_minutes > 0 || r.leave_approved_units > 0)
    return classify_past(r, totals);
  std::string_view code = kGridCodeInProgress;
  if (not_arrived) code = kGridCodeNotArrived;
  else if (r.first.empty()) code = "future";
  else ++totals.ok_days;
  add_day_figures(r, totals);
  return code;
}

base::Outcome<base::Document> attendance_month_grid(db::Db& db, std::string_view month, std::string_view search,
                                                    std::uint64_t page, const ListOrder& list_order) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  const std::string today = today_text();
  const std::uint64_t asked = page == 0 ? 1 : page;
  const auto first = std::chrono::sys_days{range->first};
  const auto count = (std::chrono::sys_days{range->last} - first).count() + 1;
  // One evaluation for all the dates: a closed month's checked snapshot is read once for them.
  EvaluationDepth depth;
  // One snapshot: the people are put in order and their days evaluated at the same state.
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }

  std::vector<std::string> dates;
  json::Array days;
  for (std::int64_t index = 0; index < count; ++index) {
    const base::Date day{first + std::chrono::days{index}};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kMonthDayRangeText);
    const std::string date = base::format_date(day);
    dates.push_back(date);
    const unsigned iso = std::chrono::weekday{std::chrono::sys_days{day}}.iso_encoding();
    days.push_back(json::Object{{"date", date},
                                {"day", static_cast<unsigned>(day.day())},
                                {"future", date > today},
                                {"weekday", kWeekdays[iso - 1]},
                                {"weekend", iso >= 6}});
  }
  auto listed = grid_people(db, month, dates, search, list_order);
  if (!listed) return std::unexpected(listed.error());
  const GridPeople& all = **listed;
  const std::uint64_t total = all.order.size(), page_size = kDayBoardPageSize;
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + page_size - 1) / page_size);
  const std::uint64_t from = (std::min(asked, pages) - 1) * page_size, to = std::min(total, from + page_size);

  // Only the page's people are evaluated, day by day, each on the days that list them.
  std::map<std::uint32_t, MonthGridPerson> people;
  std::set<std::uint32_t> named;
  for (std::uint64_t i = from; i < to; ++i)
    people[all.order[static_cast<std::size_t>(i)]].cells.resize(static_cast<std::size_t>(count));
  for (std::size_t index = 0; index < dates.size() && from < to; ++index) {
    const std::string& date = dates[index];
    const std::vector<std::uint32_t>& former = all.former_on[index];
    std::vector<PersonOfDay> of_page;
    for (std::uint64_t i = from; i < to; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (all.employed[at] || std::ranges::binary_search(former, all.order[at]))
        of_page.push_back(PersonOfDay{all.order[at], all.names[at], {}});
    }
    if (of_page.empty()) continue;
    // A day may not have ended yet: today, and yesterday while a night shift that began on it runs
    // on. Their rows are read whole, so that the board names who is past the start and not in.
    const bool may_run = date == today || (index + 1 < dates.size() && dates[index + 1] == today);
    auto board = whole_day_board(db, date, std::move(of_page), may_run);
    if (!board) return std::unexpected(board.error());
    const std::unordered_set<std::uint32_t> not_arrived(board->not_arrived.begin(), board->not_arrived.end());
    for (const DayBoardRow& row : board->rows) {
      const DayRowFigures r = day_board_row_figures(row);
      if (!r.user_no) continue;
      const auto it = people.find(*r.user_no);
      if (it == people.end()) continue;
      // The name of the first row in which the person appears.
      if (named.insert(*r.user_no).second) it->second.name = r.name;
      const std::string_view code = may_run
                                        ? classify_today(r, not_arrived.contains(*r.user_no), it->second.totals)
                                        : classify_month_day(r, date > today, it->second.totals);
      it->second.cells[index] = cell(code, date, r);
    }
  }

  json::Array out;
  for (std::uint64_t i = from; i < to; ++i) {
    const std::uint32_t user_no = all.order[static_cast<std::size_t>(i)];
    auto node = people.extract(user_no);
    out.push_back(member_month_summary(user_no, std::move(node.mapped()), dates));
  }
  return base::answer_with_ok(true, json::Object{{"days", std::move(days)},
                                                 {"month", month},
                                                 {"page", static_cast<unsigned long long>(asked)},
                                                 {"page_size", static_cast<unsigned long long>(page_size)},
                                                 {"people", std::move(out)},
                                                 {"total", static_cast<unsigned long long>(total)}});
}

}  // namespace attendance
