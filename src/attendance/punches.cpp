/*
 * Builds the daily punch summary as JSON: one query groups punches by date and person, and each
 * row becomes an object with the first and last time, the punch count and the hours between them.
 * Times stay text until the hours are computed, and a database error at any step ends the read
 * without a partial result.
 */
#include "attendance/punches.h"

#include <charconv>

#include "base/json.h"

namespace attendance {
namespace {

// Minutes of an "HH:MM" text: each part read as a signed decimal number, 0 when it is none.
std::int64_t hhmm_minutes(std::string_view t) {
  auto part = [](std::string_view p) -> std::int64_t {
    // from_chars accepts a leading minus but not a plus, so the plus is dropped first.
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size() || p.empty()) return 0;
    return v;
  };
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return part(t) * 60;
  std::string_view rest = t.substr(colon + 1);
  // Seconds are cut off: 08:30:15 leaves 30 here and gives 8 * 60 + 30 = 510.
  rest = rest.substr(0, rest.find(':'));
  return part(t.substr(0, colon)) * 60 + part(rest);
}

}  // namespace

db::Result<std::string> daily_punch_summary(db::Db& db) {
  auto st = db.prepare(
      "SELECT p.date, p.user_no, COALESCE(u.name,''), MIN(p.time), MAX(p.time), COUNT(*) FROM punches p "
      "LEFT JOIN users u ON u.user_no=p.user_no GROUP BY p.date, p.user_no ORDER BY p.date DESC, p.user_no ASC LIMIT 200");
  if (!st) return std::unexpected(st.error());
  base::json::Array out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::string in = st->text(3), last = st->text(4);
    // 08:30 to 17:45 is 1065 - 510 = 555 minutes, or 9.25 hours; a single punch gives 0.00.
    const double hours = static_cast<double>(hhmm_minutes(last) - hhmm_minutes(in)) / 60.0;
    out.push_back(base::json::ordered({{"date", st->text(0)},
                                       {"user_no", st->int64(1)},
                                       {"name", st->text(2)},
                                       {"in", in},
                                       {"out", last},
                                       {"count", st->int64(5)},
                                       {"hours", base::json::fixed(hours, 2)}}));
  }
  return base::json::dump(base::json::Array(std::move(out)), base::json::TextEscape::list);
}

}  // namespace attendance
