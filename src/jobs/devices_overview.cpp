#include "jobs/devices_overview.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/json.h"
#include "db/settings.h"
#include "jobs/door_group_sql.h"
#include "jobs/sync_state.h"
#include "jobs/sync_status.h"

namespace jobs {
namespace {

using base::json::Value;

constexpr std::int64_t kMinHours = 1;
constexpr std::int64_t kMaxHours = 720;
constexpr auto kWindowText = "-{} hours";

struct PollTotals {
  std::int64_t ok = 0, fail = 0, drops = 0;
};
struct SyncCounts {
  std::int64_t pending = 0, failed = 0;
};

// Every configured card machine with what the overview shows of it; the last column is when a
// write last found it silent.
const std::string& devices_sql() {
  static const std::string sql = fmt::format(
      "SELECT d.device_key,d.name,d.area,d.model,d.retired_at,h.state,COALESCE(h.failures,0),h.checked_at,q.reason,"
      "c.drift,c.read_at,d.address,d.node,p.state,p.detail,p.checked_at,t.detail,h.last_response_at,"
      "(SELECT MAX(r.last_seen) FROM event_receipts r WHERE r.source_device=d.device_key),d.door_name,d.direction,"
      JOBS_NO_DOOR_GROUP_SQL("d.device_key") ",d.power_saver,({}) "
      "FROM configured_devices d "
      "LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
      "LEFT JOIN queue_holds q ON q.device=d.device_key "
      "LEFT JOIN device_clock c ON c.device_key=d.device_key "
      "LEFT JOIN device_probe_health p ON p.device_key=d.device_key "
      "LEFT JOIN event_transport_detail t ON t.source_device=d.device_key "
      "ORDER BY d.area,d.name,d.device_key",
      silent_at_sql("d.device_key"));
  return sql;
}

std::optional<std::string> text_or_none(const db::Value& v) {
  return v.type == db::Value::Type::Null ? std::nullopt : std::optional<std::string>(v.s);
}
std::string_view text_of(const db::Value& v) { return v.type == db::Value::Type::Text ? std::string_view(v.s) : ""; }
std::optional<std::int64_t> int_or_none(const db::Value& v) {
  return v.type == db::Value::Type::Null ? std::nullopt : std::optional<std::int64_t>(v.i);
}

template <class T>
Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

db::Result<std::map<std::string, PollTotals>> poll_totals(db::Db& db, std::int64_t hours) {
  auto rows = db.query_rows(
      "SELECT source_device,SUM(ok),SUM(fail),SUM(drops) FROM device_poll_stats WHERE bucket>=datetime(?1,?2) "
      "GROUP BY source_device",
      db::utc_now_text(), fmt::format(kWindowText, hours));
  if (!rows) return std::unexpected(rows.error());
  std::map<std::string, PollTotals> out;
  for (const auto& r : *rows) out[r[0].s] = PollTotals{r[1].i, r[2].i, r[3].i};
  return out;
}

std::map<std::string, SyncCounts> sync_counts(const SyncTally& tally) {
  std::map<std::string, SyncCounts> out;
  for (const auto& d : tally.devices) out[d.device_key] = SyncCounts{d.pending, d.failed};
  return out;
}

}  // namespace

std::int64_t overview_window_hours(std::int64_t hours) { return std::clamp(hours, kMinHours, kMaxHours); }

db::Result<base::Document> devices_overview(db::Db& db, std::int64_t hours) {
  auto tally = tally_sync_states(db);
  if (!tally) return std::unexpected(tally.error());
  auto overview = read_devices_overview(db, hours, *tally);
  if (!overview) return std::unexpected(overview.error());
  return base::answer_with_ok(true, devices_overview_members(*overview));
}

db::Result<DevicesOverview> read_devices_overview(db::Db& db, std::int64_t hours, const SyncTally& tally) {
  auto polls = poll_totals(db, overview_window_hours(hours));
  if (!polls) return std::unexpected(polls.error());
  const auto counts = sync_counts(tally);
  auto monitor = db.query_rows(
      "SELECT MAX(h.checked_at) FROM event_transport_health h JOIN configured_devices d "
      "ON d.device_key=h.source_device WHERE d.retired_at IS NULL");
  if (!monitor) return std::unexpected(monitor.error());
  auto rows = db.query_rows(devices_sql());
  if (!rows) return std::unexpected(rows.error());

  DevicesOverview out;
  if (!monitor->empty()) out.monitor_at = text_or_none(monitor->front()[0]);
  for (const auto& r : *rows) {
    const std::string& key = r[0].s;
    const PollTotals poll = polls->contains(key) ? polls->at(key) : PollTotals{};
    const SyncCounts sync = counts.contains(key) ? counts.at(key) : SyncCounts{};
    out.devices.push_back(DeviceOverview{
        .key = key,
        .name = r[1].s,
        .area = r[2].s,
        .model = r[3].s,
        .retired_at = text_or_none(r[4]),
        .link = text_or_none(r[5]),
        .failures = r[6].i,
        .checked_at = text_or_none(r[7]),
        .hold = text_or_none(r[8]),
        .pending = sync.pending,
        .failed = sync.failed,
        .drift = int_or_none(r[9]),
        .clock_at = text_or_none(r[10]),
        .address = r[11].s,
        .node = r[12].i,
        .probe_state = text_or_none(r[13]),
        .probe_detail = text_or_none(r[14]),
        .probe_at = text_or_none(r[15]),
        .link_detail = text_or_none(r[16]),
        .last_response_at = text_or_none(r[17]),
        .last_event_at = text_or_none(r[18]),
        .door_name = r[19].s,
        .direction = r[20].s,
        .no_group = r[21].i != 0,
        .power_saver = r[22].i != 0 && r[3].s == "H",
        .poll_ok = poll.ok,
        .poll_fail = poll.fail,
        .poll_drops = poll.drops,
        .silent = silent_since_answer({.answered_at = text_of(r[17]), .probe = text_of(r[13]),
                                       .probed_at = text_of(r[15]), .silent_at = text_of(r[23])}),
    });
  }
  return out;
}

base::json::Value devices_overview_members(const DevicesOverview& overview) {
  base::json::Array devices;
  for (const DeviceOverview& d : overview.devices)
    devices.push_back(base::json::ordered({
        {"key", d.key},
        {"name", d.name},
        {"area", d.area},
        {"model", d.model},
        {"retired_at", or_null(d.retired_at)},
        {"link", or_null(d.link)},
        {"failures", d.failures},
        {"checked_at", or_null(d.checked_at)},
        {"hold", or_null(d.hold)},
        {"pending", d.pending},
        {"failed", d.failed},
        {"drift", or_null(d.drift)},
        {"clock_at", or_null(d.clock_at)},
        {"address", d.address},
        {"node", d.node},
        {"probe_state", or_null(d.probe_state)},
        {"probe_detail", or_null(d.probe_detail)},
        {"probe_at", or_null(d.probe_at)},
        {"link_detail", or_null(d.link_detail)},
        {"last_response_at", or_null(d.last_response_at)},
        {"last_event_at", or_null(d.last_event_at)},
        {"door_name", d.door_name},
        {"direction", d.direction},
        {"no_group", d.no_group},
        {"power_saver", d.power_saver},
        {"poll_ok", d.poll_ok},
        {"poll_fail", d.poll_fail},
        {"poll_drops", d.poll_drops},
        {"silent", d.silent},
    }));
  return base::json::ordered({{"monitor_at", or_null(overview.monitor_at)}, {"devices", std::move(devices)}});
}

std::string devices_overview_json(const DevicesOverview& overview) {
  base::json::Value section = devices_overview_members(overview);
  section.members.insert(section.members.begin(), {"ok", true});
  return base::json::dump(section);
}

db::Result<base::Document> device_overview_last_day(db::Db& db) {
  constexpr std::int64_t kLastDayHours = 24;
  return devices_overview(db, kLastDayHours);
}

}  // namespace jobs
