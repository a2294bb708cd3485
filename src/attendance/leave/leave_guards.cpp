/*
 * Decides whether attendance data of a month may still change and whether a leave request fits its
 * yearly allowance. The quota check reads the allowance, adds up what approved and pending
 * requests already take, and compares the rest with the days asked for. Menstrual leave ties two
 * types together: its days beyond three a year are charged to sick leave, both when use is counted
 * and when a new request is checked. These two places must keep the same threshold, or a balance
 * shown and a request tested would disagree.
 */
#include "attendance/leave/leave_guards.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "attendance/leave_lists.h"
#include "people/identity.h"

namespace attendance {
namespace {

constexpr std::string_view kQuotaShortText = "{}年{}額度不足：剩餘 {:.2f} 日，本次需要 {:.2f} 日";
// Padded to four digits because work_date is compared with these bounds as text.
constexpr std::string_view kYearFirstDay = "{:04}-01-01";
constexpr std::string_view kYearLastDay = "{:04}-12-31";

// Menstrual leave stands on its own up to three days a year; the rest counts as sick leave.
constexpr double kOwnMenstrualDays = 3.0;
// The same three days as above in whole thousandths, so that the excess is worked out on integers
// and a sum such as 3.0000000004 yields none.
constexpr std::int64_t kOwnMenstrualThousandths = 3000;
// Slack in days for sums of fractions: 0.1 + 0.2 is slightly more than 0.3 in a double and would
// otherwise be refused against 0.3 left.
constexpr double kTolerance = 0.0001;

const std::string& entitlement_sql() {
  static const std::string sql =
      "SELECT b.entitled_days,b.carry_days FROM attendance_leave_balances b WHERE b.user_no=?1 AND " +
      people::current_identity_predicate("b") + " AND b.year=?2 AND b.leave_type=?3";
  return sql;
}

// Leave in any other status takes nothing. A null ?5 leaves no request out, and the grouping gives
// at most one row for each of the two statuses.
const std::string& used_sql() {
  static const std::string sql =
      "SELECT r.status,COALESCE(SUM(d.units),0) FROM attendance_leave_days d JOIN attendance_leave_requests r ON "
      "r.id=d.request_id WHERE d.user_no=?1 AND " +
      people::current_identity_predicate("d") +
      " AND d.leave_type=?2 AND d.work_date>=?3 AND d.work_date<=?4 AND r.status IN ('pending','approved') AND "
      "(?5 IS NULL OR r.id<>?5) GROUP BY r.status";
  return sql;
}

// In UTF-8 a byte of the form 10xxxxxx continues a character and one of the form 11xxxxxx starts a
// longer one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0xC0; }

// SQLite types each value on its own, so a whole number of days may arrive as an integer and a
// half day as a real.
double number_of(const db::Value& v) { return v.type == db::Value::Type::Integer ? static_cast<double>(v.i) : v.r; }

std::int64_t thousandths(double days) { return std::llround(days * 1000); }

}  // namespace

// The date must have at least seven bytes, and "2024-05-10" is looked up as "2024-05". Only length
// and character boundary are tested here, not that the text is a real date; a month without a
// closed entry passes.
base::Outcome<void> ensure_month_not_closed(db::Db& db, std::string_view date) {
  // The month must end on a character boundary, so that it is never half a character.
  if (date.size() < 7 || is_lead(date[6]) || (date.size() > 7 && is_continuation(date[7])))
    return base::refuse(base::RefusalKind::invalid_input, kBadDateFormatText);
  const std::string_view month = date.substr(0, 7);
  auto closed = db.query_int(kMonthClosedSql, month);
  if (!closed) return db::refused(closed.error());
  if (closed->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, std::string(month) + std::string(kMonthClosedSuffix));
  return {};
}

base::Outcome<std::optional<LeaveAllowance>> leave_entitlement(db::Db& db, std::uint32_t user_no,
                                                               std::int32_t year,
                                                               std::string_view leave_type) {
  auto rows = db.query_rows(entitlement_sql(), user_no, year, leave_type);
  if (!rows) return db::refused(rows.error());
  // No row means no limit, whereas a row holding zeros is a limit of nothing and makes
  // check_leave_quota refuse.
  if (rows->empty()) return std::optional<LeaveAllowance>{};
  const db::Row& r = rows->front();
  return std::optional<LeaveAllowance>{LeaveAllowance{number_of(r[0]), number_of(r[1])}};
}

base::Outcome<LeaveUse> leave_used_in_year(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                           std::string_view leave_type,
                                           std::optional<std::int64_t> leave_out_request) {
  auto rows = db.query_rows(used_sql(), user_no, leave_type, fmt::format(kYearFirstDay, year),
                            fmt::format(kYearLastDay, year), leave_out_request);
  if (!rows) return db::refused(rows.error());
  LeaveUse use;
  // A status without a row keeps its 0 from LeaveUse.
  for (const auto& r : *rows) (r[0].s == "approved" ? use.approved : use.pending) = number_of(r[1]);
  return use;
}

base::Outcome<LeaveUse> leave_used_for_balance(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                               std::string_view leave_type,
                                               std::optional<std::int64_t> leave_out_request) {
  auto use = leave_used_in_year(db, user_no, year, leave_type, leave_out_request);
  if (!use || leave_type != "sick") return use;
  auto menstrual = leave_used_in_year(db, user_no, year, "menstrual", leave_out_request);
  if (!menstrual) return std::unexpected(menstrual.error());
  // Approved days use up the three free ones first, and pending gets only the rest of the excess.
  // With 2 approved and 2.5 pending, the approved excess is 0 and the total is 1.5, so sick
  // pending grows by 1.5; with 4 and 1, each grows by 1.
  const double approved_excess =
      static_cast<double>(std::max<std::int64_t>(thousandths(menstrual->approved) - kOwnMenstrualThousandths, 0)) / 1000;
  const double total_excess =
      static_cast<double>(
          std::max<std::int64_t>(thousandths(menstrual->approved + menstrual->pending) - kOwnMenstrualThousandths, 0)) /
      1000;
  use->approved += approved_excess;
  use->pending += std::max(total_excess - approved_excess, 0.0);
  return use;
}

base::Outcome<void> check_leave_quota(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                      std::string_view leave_type, double units,
                                      std::optional<std::int64_t> leave_out_request) {
  if (leave_type == "menstrual") {
    auto taken = leave_used_in_year(db, user_no, year, "menstrual", leave_out_request);
    if (!taken) return std::unexpected(taken.error());
    const double m = taken->approved + taken->pending;
    // Only the excess this request adds is charged to sick leave, as earlier excess is already in
    // the sick use. With 2.5 days taken, 1 more gives 0.5 - 0 = 0.5; with 4 taken, it gives 2 - 1
    // = 1. The nested call passes "sick", so it goes no deeper.
    const double beyond = std::max(units + m - kOwnMenstrualDays, 0.0) - std::max(m - kOwnMenstrualDays, 0.0);
    if (beyond > kTolerance)
      if (auto sick = check_leave_quota(db, user_no, year, "sick", beyond, leave_out_request); !sick) return sick;
  }
  auto allowance = leave_entitlement(db, user_no, year, leave_type);
  if (!allowance) return std::unexpected(allowance.error());
  // Reached for menstrual leave only after the sick check above, so having no menstrual allowance
  // does not lift the sick limit.
  if (!*allowance) return {};
  auto use = leave_used_for_balance(db, user_no, year, leave_type, leave_out_request);
  if (!use) return std::unexpected(use.error());
  // May be negative when the allowance is already overdrawn; only the message raises it to zero.
  // With 10 + 2 - 9 - 2 = 1 day left, a request for 1.5 is refused and one for 1 passes.
  const double left = (*allowance)->entitled + (*allowance)->carried - use->approved - use->pending;
  if (units > left + kTolerance)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kQuotaShortText, year, leave_type_label(leave_type), std::max(left, 0.0), units));
  return {};
}

}  // namespace attendance
