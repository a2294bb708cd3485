/*
 * Writes the holiday rows into one JSON array as the query yields them. A failed step or an
 * unreadable text ends the work with its error, so callers get the complete list or none of it.
 */
#include "timezones/holiday_list.h"

#include "base/json_writer.h"

namespace timezones {
namespace {

constexpr std::string_view kHolidaysSql = "SELECT date,name FROM holiday_dates ORDER BY date";

}  // namespace

db::Result<std::string> holiday_dates_json(db::Db& db) {
  auto st = db.prepare(kHolidaysSql);
  if (!st) return std::unexpected(st.error());
  std::string out;
  base::json::Writer w(out);
  w.open_array();
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto date = st->checked_text(0);
    if (!date) return std::unexpected(date.error());
    auto name = st->checked_text(1);
    if (!name) return std::unexpected(name.error());
    // A missing date or name is written as an empty text.
    w.open_object().member("date", date->value_or("")).member("name", name->value_or("")).close_object();
  }
  w.close_array();
  return out;
}

}  // namespace timezones
