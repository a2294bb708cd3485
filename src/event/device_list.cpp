/*
 * Reads the register of card machines and keeps one row per machine for its last clock reading and
 * its last probe. Rows are tied together by the "endpoint@node" key; the two recording functions
 * overwrite the machine's earlier row, so no history builds up.
 */
#include "event/device_list.h"

#include <chrono>

#include <fmt/format.h>

#include "db/settings.h"
#include "platform/clock.h"

namespace event {
namespace {

// UTC now as "YYYY-MM-DD HH:MM:SS.mmm".
std::string utc_now_millis() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(platform::wall_now().time_since_epoch()).count() % 1000;
  // The remainder is negative for a time before 1970: -250 becomes 750, which keeps the
  // three-digit field valid.
  if (ms < 0) ms += 1000;
  return fmt::format("{}.{:03}", db::utc_now_text(), ms);
}

}  // namespace

std::string format_device_key(std::string_view endpoint, std::uint8_t node) {
  return fmt::format("{}@{}", endpoint, static_cast<unsigned>(node));
}

db::Result<std::vector<ActiveDevice>> list_active_devices(db::Db& db) {
  // The node range in the query is what makes the narrowing to eight bits below lossless. The
  // order is that of text, so for one endpoint node 10 comes before node 2.
  auto rows = db.query_rows(
      "SELECT address,node FROM configured_devices WHERE retired_at IS NULL AND node BETWEEN 1 AND 254 "
      "ORDER BY device_key");
  if (!rows) return std::unexpected(rows.error());
  std::vector<ActiveDevice> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back({r[0].s, static_cast<std::uint8_t>(r[1].i)});
  return out;
}

std::string device_model(db::Db& db, std::string_view device_key) {
  auto m = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", device_key);
  // The three tests cover a failed query, no value, and the value itself; only an exact "H"
  // passes, so a lower-case "h" gives "E".
  return m && *m && **m == "H" ? "H" : "E";
}

// Retired machines are returned too, with their flag set, so a caller that wants only machines in
// service must check it.
db::Result<ConfiguredDevice> configured_device(db::Db& db, std::string_view device_key) {
  auto rows = db.query_rows(
      "SELECT address,node,COALESCE(model,'E'),retired_at IS NOT NULL FROM configured_devices WHERE device_key=?1",
      device_key);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  const auto& r = rows->front();
  return ConfiguredDevice{r[0].s, r[1].i, r[2].s, r[3].i != 0};
}

db::Status record_device_clock(db::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                               std::string_view device_time) {
  auto r = db.run(
      "INSERT INTO device_clock(device_key,drift,device_time,read_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(device_key) DO UPDATE SET drift=excluded.drift,device_time=excluded.device_time,"
      "read_at=excluded.read_at",
      device_key, drift, device_time, db::utc_now_text());
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status record_probe_health(db::Db& db, std::string_view device_key, bool answered, std::string_view detail) {
  // The conflict clause needs `device_key` to be unique in the table; it turns a second probe of
  // the same machine into an update.
  auto r = db.run(
      "INSERT INTO device_probe_health(device_key,state,detail,checked_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(device_key) DO UPDATE SET state=excluded.state,detail=excluded.detail,"
      "checked_at=excluded.checked_at",
      device_key, answered ? "response" : "transport_error", detail, utc_now_millis());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace event
