/*
 * Looks up, lists and stores pairs of monthly and hourly wage, each keyed by the first day of the
 * month it applies from. Lookup and list go through the column helpers, so an unreadable column
 * ends the call with the database's refusal instead of a partial answer. Saving checks the whole
 * form before touching the database, then writes the row and its audit entry one after the other.
 * It opens no transaction itself: when the audit entry fails the wage row is already written, and
 * only the caller's rollback takes it back.
 */
#include "payroll/minimum_wages.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "devices/device_register.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kSavedText = "基本工資參數已儲存";
constexpr std::string_view kFirstOfMonthText = "生效日請填每月 1 日（YYYY-MM-01）";
constexpr std::string_view kAmountsText = "月基本工資與基本時薪都要填正整數";
constexpr std::string_view kSourceNoteText = "請註明公告來源（至少 5 個字，例如公告文號或網址）";
constexpr std::string_view kAuditAction = "payroll_minimum_wage_save";
// Filled with the effective date, the monthly and the hourly amount.
constexpr std::string_view kAuditTargetTemplate = "effective={};monthly={};hourly={}";

// Both limits are inclusive: a monthly amount of 1,000,000 passes `bounded`, 1,000,001 does not.
constexpr std::int64_t kMonthlyMax = 1'000'000;
constexpr std::int64_t kHourlyMax = 10'000;
// Compared with a count of characters, not bytes: a Chinese character takes three bytes in UTF-8,
// so two of them would already pass a byte limit of 5.
constexpr std::size_t kSourceNoteMinChars = 5;

// An empty `n` and a value outside 1 to `high` give the same empty result, which lets the caller
// answer both with one message.
std::optional<std::int64_t> bounded(const base::Sent<std::int64_t>& n, std::int64_t high) {
  if (!n || *n < 1 || *n > high) return std::nullopt;
  return *n;
}

}  // namespace

base::Outcome<std::optional<MinimumWage>> minimum_wage_on(db::Db& db, std::string_view date) {
  // Dates are compared as text, which matches calendar order because YYYY-MM-DD has fixed width.
  // With rows from 2024-01-01 and 2025-01-01, the date 2024-12-31 finds the first and 2025-01-01
  // the second.
  auto st = db.prepare_cached(
      "SELECT monthly,hourly FROM payroll_minimum_wages WHERE effective_from<=?1 ORDER BY effective_from DESC LIMIT 1");
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(date); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  // No row is a success with an empty value, so callers can tell "no pair yet" from a failed read.
  if (!*row) return std::optional<MinimumWage>{};
  auto monthly = int_column(**st, 0);
  if (!monthly) return db::refused(monthly.error());
  auto hourly = int_column(**st, 1);
  if (!hourly) return db::refused(hourly.error());
  return std::optional<MinimumWage>{MinimumWage{*monthly, *hourly}};
}

// Column positions follow the SELECT of `minimum_wages_list`; a change of order there must be made
// here too.
db::Result<json::Value> minimum_wage_row_json(const db::Stmt& row) {
  auto effective = text_column(row, 0);
  if (!effective) return std::unexpected(effective.error());
  auto monthly = int_column(row, 1);
  if (!monthly) return std::unexpected(monthly.error());
  auto hourly = int_column(row, 2);
  if (!hourly) return std::unexpected(hourly.error());
  auto note = text_column(row, 3);
  if (!note) return std::unexpected(note.error());
  return json::Object{{"effective_from", std::move(*effective)},
                      {"hourly", static_cast<long long>(*hourly)},
                      {"monthly", static_cast<long long>(*monthly)},
                      {"source_note", std::move(*note)}};
}

base::Outcome<json::Array> minimum_wages_list(db::Db& db) {
  auto st = db.prepare(
      "SELECT effective_from,monthly,hourly,source_note FROM payroll_minimum_wages ORDER BY effective_from DESC");
  if (!st) return db::refused(st.error());
  json::Array out;
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) return out;
    // Reads the row the statement stands on, so it has to run before the next step.
    auto entry = minimum_wage_row_json(*st);
    if (!entry) return db::refused(entry.error());
    out.push_back(std::move(*entry));
  }
}

base::Outcome<std::string> save_minimum_wage(db::Db& db, const MinimumWageForm& form, std::int64_t actor) {
  // The date is tested for presence first because the day is read through it. 2025-01-15 is
  // refused, 2025-01-01 passes.
  if (!form.effective_from || form.effective_from->day() != std::chrono::day{1})
    return base::refuse(base::RefusalKind::invalid_input, kFirstOfMonthText);
  const std::string effective = base::format_date(*form.effective_from);
  const auto monthly = bounded(form.monthly, kMonthlyMax);
  const auto hourly = bounded(form.hourly, kHourlyMax);
  if (!monthly || !hourly) return base::refuse(base::RefusalKind::invalid_input, kAmountsText);
  const std::string_view note = form.source_note;
  if (base::char_count(note) < kSourceNoteMinChars) return base::refuse(base::RefusalKind::invalid_input, kSourceNoteText);

  // The upsert relies on `effective_from` being unique. A replaced row also takes the new actor
  // and time, so `created_by` names the last person who saved it.
  auto stored = db.run(
      "INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by,created_at) "
      "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(effective_from) DO UPDATE SET monthly=excluded.monthly,"
      "hourly=excluded.hourly,source_note=excluded.source_note,created_by=excluded.created_by,"
      "created_at=excluded.created_at",
      effective, *monthly, *hourly, note, actor, db::local_now_text());
  if (!stored) return db::refused(stored.error());
  // The target carries the date and both amounts because the upsert keeps nothing of the pair it
  // replaces.
  if (auto a =
          auth::write_audit(db, actor, kAuditAction, fmt::format(kAuditTargetTemplate, effective, *monthly, *hourly),
                            auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return std::string(kSavedText);
}

}  // namespace payroll
