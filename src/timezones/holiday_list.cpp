#include "timezones/holiday_list.h"

#include <fmt/format.h>

#include "base/json.h"

namespace timezones {
namespace {

constexpr std::string_view kHolidaysSql = "SELECT date,name FROM holiday_dates ORDER BY date";

}  // namespace

db::Result<std::string> holiday_dates_json(db::Db& db) {
  auto st = db.prepare(kHolidaysSql);
  if (!st) return std::unexpected(st.error());
  std::string out = "[";
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto date = st->checked_text(0);
    if (!date) return std::unexpected(date.error());
    auto name = st->checked_text(1);
    if (!name) return std::unexpected(name.error());
    if (!first) out += ',';
    out += fmt::format("{{\"date\":\"{}\",\"name\":\"{}\"}}", base::json_escape(date->value_or("")),
                       base::json_escape(name->value_or("")));
  }
  out += ']';
  return out;
}

}  // namespace timezones
