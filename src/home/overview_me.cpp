/*
 * Collects the blocks of the home page that concern the signed-in person and their duties.
 * overview_me_section settles one date and its month, then calls a helper per block; the helpers
 * that return an optional give none when a read fails, and that block is left out while the others
 * go on. The section itself therefore has no error to return. Which blocks are tried depends on
 * the usage profile, the linked user number, the manager flag, the permissions and the
 * self-service switches.
 */
#include "home/overview_me.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "attendance/leave/leave_balances.h"
#include "attendance/leave_lists.h"
#include "attendance/requests/request_lists.h"
#include "attendance/day/self_month.h"
#include "auth/route_permissions.h"
#include "base/parse.h"
#include "devices/device_register.h"
#include "devices/positions.h"
#include "devices/rooms.h"
#include "home/self_service.h"
#include "home/usage_profile.h"

namespace home {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::size_t kRecentRequests = 5;
constexpr std::size_t kTeamPending = 5;
// The quick list in the answer follows this order.
constexpr std::array<std::string_view, 3> kQuickSwitches = {"leave", "correction", "overtime"};

// A month can have several versions of a run; the highest one decides the status.
constexpr std::string_view kPayrollStatusSql =
    "SELECT status FROM payroll_runs WHERE month=?1 ORDER BY version DESC LIMIT 1";

constexpr std::string_view kPayrollNoRunLabel = "未試算";
constexpr std::string_view kPayrollPreviewLabel = "待覆核";
constexpr std::string_view kPayrollApprovedLabel = "已定稿";
constexpr std::string_view kPayrollReopenedLabel = "已重開";

// The section writes every object in byte order of its member names, whatever order the
// record's own writer gives them.
Value in_byte_order(const Value& v) {
  // Array elements keep their order; just the objects inside them are rebuilt.
  if (v.kind == Value::Kind::Array) {
    Array out;
    for (const Value& e : v.array) out.push_back(in_byte_order(e));
    return out;
  }
  if (v.kind != Value::Kind::Object) return v;
  Object out;
  // The flag tells which of the two containers holds the members, so reading the other one would
  // miss them. Inserting into a fresh Object gives the byte order.
  if (v.in_order)
    for (const auto& [name, m] : v.members) out.emplace(name, in_byte_order(m));
  else
    for (const auto& [name, m] : v.object) out.emplace(name, in_byte_order(m));
  return out;
}

// Finds the person through the day board's search, "#7" for user number 7, and takes the first
// row. A failed read and an empty board both give none.
std::optional<Value> today_of(db::Db& db, std::string_view date, std::uint32_t user_no) {
  auto board = attendance::attendance_days_board(db, date, fmt::format("#{}", user_no), "all", 1);
  if (!board || board->rows.empty()) return std::nullopt;
  const attendance::DayBoardRow& row = board->rows.front();
  const attendance::DayRowFigures figures = attendance::day_board_row_figures(row);
  std::string shift = attendance::day_board_row_shift_name(row);
  // A day without a named shift shows its day type instead, so the field still says what kind of
  // day it is.
  if (shift.empty()) shift = figures.day_type;
  // "not_arrived" is added only when true, so a reader must take its absence as no.
  Object today{{"first", figures.first}, {"last", figures.last}, {"shift", shift}, {"status", figures.status}};
  // Past the start and grace of a shift under way without an in-punch, as the day board marks it.
  if (std::ranges::find(board->not_arrived, user_no) != board->not_arrived.end()) today["not_arrived"] = true;
  return Value(std::move(today));
}

Value month_of(const attendance::SelfMonthSummary& s) {
  return Object{{"active_days", s.active_days},         {"pending_corrections", s.pending_corrections},
                {"pending_leave", s.pending_leave},     {"pending_overtime", s.pending_overtime},
                {"pending_total", s.pending_total},     {"raw_punches", s.raw_punches}};
}

std::optional<Value> balances_of(db::Db& db, std::string_view date, std::uint32_t user_no) {
  // The balances are those of the year in the date's first four characters. A date that does not
  // start with a number gives none.
  const auto year = base::parse_i64(date.substr(0, 4));
  if (!year) return std::nullopt;
  auto balances = attendance::read_person_leave_balances(db, user_no, static_cast<std::int32_t>(*year));
  if (!balances) return std::nullopt;
  Array out;
  for (const attendance::LeaveBalance& row : balances->rows) {
    // A leave type without a figure for available days has no balance to show and is skipped; one
    // with 0 days left is still listed.
    if (!row.available_days) continue;
    out.push_back(Object{{"label", row.label},
                         {"available_days", attendance::leave_days_json(*row.available_days)},
                         {"used_days", attendance::leave_days_json(row.used_days)},
                         {"pending_days", attendance::leave_days_json(row.pending_days)}});
  }
  return Value(std::move(out));
}

// Merges the person's three request lists into counts by status and a short list of the latest.
// The counts cover every request read, not just those listed: with 8 approved and 1 pending they
// say 8 and 1 while 5 records are shown.
std::optional<Value> own_requests(db::Db& db, std::uint32_t user_no) {
  auto lists = attendance::own_request_lists(db, user_no);
  if (!lists) return std::nullopt;
  std::array<std::int64_t, 3> tally{};  // approved, pending, rejected
  struct Recent {
    std::string created_at;
    Value record;
  };
  std::vector<Recent> recent;
  for (const auto* list : {&lists->leaves, &lists->overtime, &lists->corrections}) {
    for (const attendance::OwnRequest& r : *list) {
      // A request with another status adds to no count but can still appear among the recent ones.
      if (r.status == "approved") ++tally[0];
      else if (r.status == "pending") ++tally[1];
      else if (r.status == "rejected") ++tally[2];
      // The first of the start, work and punch date; an overtime request is listed by its own
      // `date`, none of them, so it shows none.
      std::string date = r.start_date;
      if (r.kind != "overtime") {
        if (date.empty()) date = r.work_date;
        if (date.empty()) date = r.punch_date;
      }
      const bool waits = r.waiting.has_value();
      // The creation time is kept beside the record as the sort key. The stage is null unless
      // somebody is being waited for, so a settled request shows no leftover stage.
      recent.push_back({r.created_at, Object{{"created_at", r.created_at},
                                             {"date", date},
                                             {"kind", r.kind},
                                             {"label", r.kind == "leave" ? attendance::leave_type_label(r.leave_type)
                                                                         : std::string_view()},
                                             {"stage", waits ? Value(r.stage) : Value()},
                                             {"status", r.status},
                                             {"waiting", waits ? Value(*r.waiting) : Value()}}});
    }
  }
  // Sorted newest first before the cut, as the lists were appended one after another. Equal times
  // keep the order leave, overtime, correction.
  std::ranges::stable_sort(recent, [](const Recent& a, const Recent& b) { return a.created_at > b.created_at; });
  if (recent.size() > kRecentRequests) recent.resize(kRecentRequests);
  Array records;
  for (auto& r : recent) records.push_back(std::move(r.record));
  Object counts{{"approved", tally[0]}, {"pending", tally[1]}, {"rejected", tally[2]}};
  return Value(Object{{"counts", std::move(counts)}, {"recent", std::move(records)}});
}

// Both the day's board and the review queue are read for the manager's account, and without either
// the block is dropped whole. At most five rows are listed, while pending_total comes from the
// queue and can be larger.
std::optional<Value> team_of(db::Db& db, std::int64_t account_id, std::string_view date) {
  auto board = attendance::attendance_range_board(db, date, "", "all", 1, account_id, false);
  if (!board) return std::nullopt;
  auto inbox = attendance::review_queue_page(db, account_id, 1, "all", "");
  if (!inbox) return std::nullopt;
  Array pending;
  for (std::size_t i = 0; i < inbox->rows.size() && i < kTeamPending; ++i)
    pending.push_back(in_byte_order(attendance::review_queue_row_json(inbox->rows[i])));
  return Value(Object{{"date", std::string(date)},
                      {"pending", std::move(pending)},
                      {"pending_total", inbox->pending_total},
                      {"summary", in_byte_order(attendance::day_summary_json(board->summary))},
                      {"total", board->total}});
}

std::optional<Value> hr_of(db::Db& db, std::string_view month) {
  auto staff = devices::count_staff_of_month(db, month);
  if (!staff) return std::nullopt;
  return Value(Object{{"active", staff->active},
                      {"hires", staff->hires},
                      {"leaves", staff->leaves},
                      {"month", std::string(month)}});
}

// A failed query gives none, but a month without a run still gives a block, with the no-run label
// and a null status. A status other than "preview" or "approved" is labelled as reopened.
std::optional<Value> payroll_of(db::Db& db, std::string_view month) {
  auto status = db.query_text(kPayrollStatusSql, month);
  if (!status) return std::nullopt;
  std::string_view label = kPayrollNoRunLabel;
  if (*status) label = **status == "preview" ? kPayrollPreviewLabel
                       : **status == "approved" ? kPayrollApprovedLabel
                                                 : kPayrollReopenedLabel;
  return Value(Object{{"label", label}, {"month", std::string(month)}, {"status", Value(*status)}});
}

}  // namespace

// The date comes from the attendance module where it can be read and otherwise from today_text, so
// the blocks below always have one.
Object overview_me_section(db::Db& db, const auth::AccountSession& session, const SystemStatus& system_status) {
  Object section;
  std::string date;
  if (auto today = attendance::attendance_today(db)) date = *today;
  else date = attendance::today_text();
  // The YYYY-MM part, so the month's blocks agree with the day shown even when that day is not the
  // calendar's.
  const std::string month = date.substr(0, 7);
  const auto holds = [&](std::string_view p) { return auth::has_permission(session.permissions, p); };

  const UsageProfile profile = read_usage_profile(db);
  // The personal blocks need both the module and a person linked to the account; user_no is
  // dereferenced below on the strength of this test.
  if (profile.attendance && session.user_no) {
    const std::uint32_t user_no = *session.user_no;
    // The switch hides the day and month figures alone. Balances, quick links and requests are
    // written either way, and "view" tells the page why the figures are missing.
    const bool view = auth::self_service_enabled(db, kOwnDayViewSwitch);
    Object me{{"date", date}, {"view", view}};
    if (view) {
      if (auto today = today_of(db, date, user_no)) me["today"] = std::move(*today);
      if (auto m = attendance::serve_self_month_record(db, user_no, month)) me["month"] = month_of(m->summary);
    }
    if (auto balances = balances_of(db, date, user_no)) me["balances"] = std::move(*balances);
    section["me"] = std::move(me);
    Array quick;
    for (std::string_view name : kQuickSwitches)
      if (auth::self_service_enabled(db, name)) quick.emplace_back(name);
    section["quick"] = std::move(quick);
    if (auto requests = own_requests(db, user_no)) section["my_requests"] = std::move(*requests);
  }
  // Depends on the manager flag, not on a permission or on the attendance switch above, and uses
  // the account id rather than the user number.
  if (session.is_manager)
    if (auto team = team_of(db, session.id, date)) section["team"] = std::move(*team);
  if (holds("people"))
    if (auto hr = hr_of(db, month)) section["hr"] = std::move(*hr);
  if (holds("payroll"))
    if (auto payroll = payroll_of(db, month)) section["payroll"] = std::move(*payroll);
  if (holds("system")) section["system"] = system_status(db);
  // One of the four permissions is enough; the member is left out rather than set to false.
  if (holds("people") || holds("attendance") || holds("access") || holds("payroll")) section["reports"] = true;
  // The device check comes before the board is read, so an installation without such devices gets
  // no "rooms" member instead of one with zero counts.
  if ((holds("access") || auth::is_plain_viewer(session)) && devices::has_power_saver_h_devices(db))
    if (auto board = devices::read_rooms_board(db)) section["rooms"] = devices::rooms_counts_json(board->counts);
  return section;
}

}  // namespace home
