/*
 * Shows and edits the holiday table and the attendance calendar together. Both edits open an
 * immediate transaction, change the holiday table first, then the calendar for dates after today,
 * and keep nothing unless they reach the commit. The listing gathers both tables with the window,
 * the caps and the built-in years into one answer.
 */
#include "timezones/holiday_calendar.h"

#include "timezones/calendar_days.h"
#include "timezones/national_holidays.h"
#include "base/json_writer.h"
#include "timezones/holiday_list.h"

namespace timezones {
namespace {

namespace json = base::json;

constexpr int kFirstYear = 2000;
constexpr int kLastYear = 2099;

// The attendance calendar rows; empty when the table cannot be read, a bad row passed over.
std::string calendar_rows(db::Db& db) {
  json::Array out;
  auto st = db.prepare("SELECT date,kind,shift_id,name FROM attendance_calendar ORDER BY date");
  if (st)
    for (;;) {
      auto row = st->step();
      // A failed step ends the list just as the last row does, so the rows read up to then are
      // still given.
      if (!row || !*row) break;
      auto date = st->checked_text(0);
      auto kind = st->checked_text(1);
      auto name = st->checked_text(3);
      if (!date || !kind || !name) continue;
      out.push_back(json::ordered({{"date", date->value_or("")},
                                   {"kind", kind->value_or("")},
                                   {"shift_id", st->opt_int64(2)},
                                   {"name", name->value_or("")}}));
    }
  return json::dump(json::Value(std::move(out)));
}

// The years listed with a blank after each comma, as the page has always been given them.
std::string national_years() {
  std::string out = "[";
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    if (!builtin_national_holidays(y)) continue;
    // Anything longer than the opening bracket means a year is already listed.
    if (out.size() > 1) out += ", ";
    out += std::to_string(y);
  }
  return out + "]";
}

// A date that cannot be read counts as not after today, so the attendance calendar is left alone
// for it.
bool after(std::string_view date, base::Date today) {
  auto d = parse_holiday_date(date);
  return d && *d > today;
}

}  // namespace

base::Outcome<base::Document> list_holidays(db::Db& db, base::Date today) {
  const auto [first, end] = holiday_window(today);
  auto in_window = holiday_dates_in_window(db, today);
  if (!in_window) return db::refused(in_window.error());
  const std::string calendar = calendar_rows(db);
  auto dates = holiday_dates_json(db);
  if (!dates) return db::refused(dates.error());
  // The window's end is exclusive, while the answer names the last day inside it.
  const base::Date last = std::chrono::sys_days{end} - std::chrono::days{1};
  return base::answer_with_ok(
      true, json::ordered({{"today", base::format_date(today)},
                           {"dates", json::written(std::move(*dates))},
                           {"attendance_calendar", json::written(calendar)},
                           {"window", json::ordered({{"from", base::format_date(first)},
                                                     {"to", base::format_date(last)},
                                                     {"count", in_window->size()}})},
                           {"cap", json::ordered({{"e", kDeviceHolidayCap}, {"h", kDeviceHolidayCap}})},
                           {"national_years", json::written(national_years())}}));
}

base::Outcome<int> save_holidays(db::Db& db, const HolidaySave& save, base::Date today) {
  // Immediate: the calendar step reads shifts before it writes.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // The kinds "rest" and "shift" match neither branch: they leave the holiday table as it is and
  // change only the attendance calendar.
  if (save.kind == "holiday") {
    if (auto s = upsert_holiday_dates(db, save.items); !s) return db::refused(s.error());
  } else if (save.kind == "workday") {
    std::vector<std::string> dates;
    for (const auto& item : save.items) dates.push_back(item.date);
    if (auto s = delete_holiday_dates(db, dates); !s) return db::refused(s.error());
  }
  int skipped = 0;
  if (save.sync_attendance || save.kind != "holiday")
    for (const auto& item : save.items) {
      // The holiday table has no such limit. With today 2026-03-10, saving holidays on 03-10 and
      // 03-11 with sync_attendance stores both there, sends only 03-11 to the calendar and returns
      // 1.
      if (!after(item.date, today)) {
        ++skipped;
        continue;
      }
      auto saved = save_calendar_day(db, item.date, save.kind, save.shift_id, item.name.value_or(""));
      // Returns before the commit, so the holiday changes above are not kept either.
      if (!saved) return std::unexpected(saved.error());
    }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return skipped;
}

base::Outcome<void> delete_holidays(db::Db& db, const std::vector<std::string>& dates,
                                                 bool sync_attendance, base::Date today) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  if (auto s = delete_holiday_dates(db, dates); !s) return db::refused(s.error());
  // Each result is dropped, so a refusal for one date neither stops the remaining dates nor undoes
  // the removal from the holiday table.
  if (sync_attendance)
    for (const std::string& date : dates)
      if (after(date, today)) (void)delete_calendar_date(db, date);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace timezones
