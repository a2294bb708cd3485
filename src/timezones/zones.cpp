/*
 * Turns a week of day periods into one comma-separated text and back, and keeps zones as rows of
 * time_zones with that text in the `days` column. Writing goes through days_text, so a saved row
 * holds fourteen numbers; loading goes through parse_days_text, which builds on read_minute_values
 * and reports no error for odd text. The list answer skips the parsing and hands out the column as
 * stored. A database error ends the call and is returned.
 */
#include "timezones/zones.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"

namespace timezones {

std::string days_text(const std::array<DayPeriod, 7>& days) {
  std::string out;
  for (const auto& [start, end] : days) {
    if (!out.empty()) out += ',';
    out += fmt::format("{},{}", start, end);
  }
  return out;
}

std::vector<std::uint16_t> read_minute_values(std::string_view text) {
  std::vector<std::uint16_t> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto v = base::parse_u16(base::trim_space(piece))) values.push_back(*v);
    // Tested after the piece is read, so the text behind the last comma counts too: "480,1020"
    // gives 480, then 1020. An empty text is one empty piece.
    if (comma == std::string_view::npos) return values;
    start = comma + 1;
  }
}

std::array<DayPeriod, 7> parse_days_text(std::string_view text) {
  const std::vector<std::uint16_t> values = read_minute_values(text);
  std::array<DayPeriod, 7> days{};
  // The bound asks for both halves of a pair. The values 480,1020,0 fill Sunday with (480,1020);
  // the lone 0 is dropped and the other days stay (0,0).
  for (std::size_t k = 0; k < days.size() && 2 * k + 1 < values.size(); ++k)
    days[k] = {values[2 * k], values[2 * k + 1]};
  return days;
}

db::Status upsert_time_zone(db::Db& db, std::uint8_t idx, std::string_view name, const Zone& zone) {
  // The row's number and name come from the arguments; zone.idx and zone.name are not read here.
  auto changed = db.run(
      "INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(?1,?2,?3,?4,?5,?6)\n"
      "ON CONFLICT(idx) DO UPDATE SET name=?2,holiday_pass=?3,link=?4,level=?5,days=?6",
      static_cast<int>(idx), name, zone.holiday_pass ? 1 : 0, static_cast<int>(zone.link),
      static_cast<int>(zone.level), days_text(zone.days));
  if (!changed) return std::unexpected(changed.error());
  return {};
}

db::Result<std::string> list_time_zones(db::Db& db) {
  auto st = db.prepare("SELECT idx,name,holiday_pass,link,level,days FROM time_zones ORDER BY idx");
  if (!st) return std::unexpected(st.error());
  base::json::Array out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back(base::json::ordered({{"idx", st->int64(0)},
                                       {"name", st->text(1)},
                                       {"holiday_pass", st->int64(2) != 0},
                                       {"link", st->int64(3)},
                                       {"level", st->int64(4)},
                                       {"days", st->text(5)}}));
  }
  return base::json::dump(base::json::Value(std::move(out)));
}

db::Result<std::vector<Zone>> load_time_zones(db::Db& db) {
  auto st = db.prepare("SELECT idx,holiday_pass,link,level,days FROM time_zones ORDER BY idx");
  if (!st) return std::unexpected(st.error());
  std::vector<Zone> zones;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return zones;
    Zone z;
    z.idx = static_cast<std::uint8_t>(st->int64(0));
    z.holiday_pass = st->int64(1) != 0;
    z.link = static_cast<std::uint8_t>(st->int64(2));
    z.level = static_cast<std::uint8_t>(st->int64(3));
    z.days = parse_days_text(st->text(4));
    zones.push_back(std::move(z));
  }
}

}  // namespace timezones
