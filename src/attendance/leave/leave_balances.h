// Yearly leave entitlements per person and leave type, shown beside what the person's requests
// already take; the company's choice of how annual leave follows seniority; the statutory
// annual-leave scale in both of its forms, the bulk grant that writes it for every employee, and
// the company-wide report with the pay-out estimate of unused annual leave. Writers run inside
// their caller's BEGIN IMMEDIATE.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::array<std::string_view, 6> kBalanceLeaveTypes = {"annual",   "sick",     "menstrual",
                                                                       "personal", "official", "other"};

inline constexpr std::string_view kNoPersonRecordText = "找不到人員身分紀錄";
inline constexpr std::string_view kBalanceYearText = "年度需介於 2000 至 2100";
inline constexpr std::string_view kBadLeaveTypeText = "假別無效";
inline constexpr std::string_view kBalanceDaysText = "額度與結轉需介於 0 至 366 日";
inline constexpr std::string_view kLeaverPayrollFinalText = "此離職人員的離職月薪資已定稿，不可修改該年度假別額度";
inline constexpr std::string_view kBalanceSavedText = "假別額度已儲存；已核准與待覆核申請均列入占用額度。";
inline constexpr std::string_view kBadAnnualModeText = "特休制度無效，請選擇曆年制或週年制";
inline constexpr std::string_view kAnnualModeSavedText = "已更新公司特休制度設定";

inline constexpr std::string_view kModeCalendar = "calendar";
inline constexpr std::string_view kModeAnniversary = "anniversary";
inline constexpr std::string_view kAnnualModeKey = "attendance_annual_leave_mode";
inline constexpr std::string_view kLeaveDayMinutesKey = "attendance_leave_day_minutes";
inline constexpr std::int64_t kDefaultLeaveDayMinutes = 480;

// One leave type's balance for a year: its entitlement and carry-over when one is configured,
// the days approved and pending requests take, and what remains of it (never below zero).
struct LeaveBalance {
  std::string_view kind, label;
  std::optional<double> entitled_days, carry_days, available_days;  // all three or none
  double used_days = 0, pending_days = 0;
};

// One person's six balances for the year, in the order of kBalanceLeaveTypes.
struct PersonLeaveBalances {
  std::uint32_t user_no = 0;
  std::int32_t year = 0;
  std::string employment_status, employment_end;
  std::vector<LeaveBalance> rows;
};

base::Outcome<PersonLeaveBalances> read_person_leave_balances(db::Db& db, std::uint32_t user_no, std::int32_t year);
// A number of days as every balance shows it: two decimals.
base::json::Value leave_days_json(double days);
// The answer of one person's six balances for the year, or the refusal or database text.
base::Outcome<base::Document> person_leave_balances(db::Db& db, std::uint32_t user_no, std::int32_t year);

// Validates and writes one entitlement.
base::Outcome<void> save_leave_balance(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                       std::string_view leave_type, double entitled_days,
                                       double carry_days, std::int64_t writer);

// Work minutes in one leave day, 60 to 1440 (480 when unset or out of range).
base::Outcome<std::int64_t> effective_leave_day_minutes(db::Db& db);
// "calendar" unless the company chose "anniversary".
base::Outcome<std::string> read_annual_leave_mode(db::Db& db);
// Stores the trimmed mode and gives it back.
base::Outcome<std::string> save_annual_leave_mode(db::Db& db, std::string_view mode);

// The statutory annual leave of one calendar year, prorated over the service periods that
// overlap it (two decimals), or as the days falling due inside it (whole days).
double annual_days_prorated(base::Date hire, std::int32_t year);
double annual_days_by_anniversary(base::Date hire, std::int32_t year);

// A date `months` later, the day clamped to the target month's end.
base::Date add_months_clamped(base::Date d, std::int64_t months);

// Writes the annual entitlement (and optionally the statutory sick and personal ones) of every
// employee, or of the one position; the JSON answer or the first failure.
base::Outcome<base::Document> auto_grant_annual_leave(db::Db& db, std::int32_t year, bool overwrite,
                                                      bool include_sick_personal, std::string_view mode,
                                                      std::int64_t actor, std::optional<std::uint32_t> user_no);

// One employed staff member as the leave report lists them.
struct StaffHireRow {
  std::uint32_t user_no = 0;
  std::string name;
  std::string emp_id;
  std::string hire_date;  // empty when none
};
inline constexpr std::string_view kStaffHireSql =
    "SELECT user_no,COALESCE(name,''),COALESCE(emp_id,''),COALESCE(employment_start,'') FROM users WHERE "
    "employment_status IN ('active','leave_pending') AND person_kind='staff' ORDER BY user_no";
db::Result<StaffHireRow> read_staff_hire_row(const db::Stmt& st);

// The company report of one year's leave.
base::Outcome<base::Document> company_leave_balances(db::Db& db, std::int32_t year, std::string_view search,
                                                     std::string_view mode);

}  // namespace attendance
