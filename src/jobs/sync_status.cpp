#include "jobs/sync_status.h"

#include <fmt/format.h>

#include <iterator>
#include <map>

#include "base/json.h"
#include "base/parse.h"
#include "jobs/apply_model.h"
#include "jobs/door_group_sql.h"
#include "jobs/sync_state.h"
#include "lift/controller.h"
#include "lift/floors.h"

namespace jobs {
namespace {

constexpr std::string_view kRowsSql =
    "SELECT d.device_key,COALESCE(d.name,''),COALESCE(d.door_name,''),COALESCE(d.direction,''),COALESCE(d.area,''),"
    "COALESCE(d.model,'E'),d.apply_target!=0,h.state,"
    "(SELECT COUNT(*) FROM apply_items i WHERE i.device_key=d.device_key AND i.state IN ('queued','running','paused')),"
    "(SELECT COUNT(*) FROM apply_items i WHERE i.device_key=d.device_key AND i.state='review'),"
    "(SELECT COUNT(DISTINCT p.user_no) FROM pending_clear p WHERE p.device_key=d.device_key AND p.state!='verified'),"
    JOBS_NO_DOOR_GROUP_SQL("d.device_key") ","
    "COALESCE(d.power_saver,0)!=0 "
    "FROM configured_devices d LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
    "WHERE d.retired_at IS NULL ORDER BY d.area,d.name,d.device_key";

std::string quoted(std::string_view text) { return "\"" + base::json_escape(text) + "\""; }

}  // namespace

db::Result<std::string> apply_status_api(db::Db& db) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto states = load_sync_states(db);
  if (!states) return std::unexpected(states.error());
  struct Counts {
    std::uint32_t pending = 0, failed = 0;
  };
  std::map<std::string, Counts> counts;
  for (const auto& p : *states)
    for (const auto& d : p.devices) {
      Counts& c = counts[d.device_key];
      if (d.state == SyncState::pending) ++c.pending;
      if (d.state == SyncState::failed) ++c.failed;
    }
  auto zones_fp = config_fingerprint(db, kind_text(ApplyItemKind::timezones));
  if (!zones_fp) return std::unexpected(zones_fp.error());
  auto holidays_fp = config_fingerprint(db, kind_text(ApplyItemKind::holidays));
  if (!holidays_fp) return std::unexpected(holidays_fp.error());
  auto rows = db.query_rows(kRowsSql);
  if (!rows) return std::unexpected(rows.error());

  // Written by hand in the member order the sync page reads.
  std::string out = R"({"ok":true,"devices":[)";
  bool first = true;
  for (const auto& r : *rows) {
    const std::string& key = r[0].s;
    const auto c = counts.contains(key) ? counts.at(key) : Counts{};
    std::string pending_kinds;
    auto add_kind = [&](std::string_view kind) {
      if (!pending_kinds.empty()) pending_kinds += ',';
      pending_kinds += quoted(kind);
    };
    auto zones = config_differs(db, key, kind_text(ApplyItemKind::timezones), *zones_fp);
    if (!zones) return std::unexpected(zones.error());
    if (*zones) add_kind(kind_text(ApplyItemKind::timezones));
    auto holidays = config_differs(db, key, kind_text(ApplyItemKind::holidays), *holidays_fp);
    if (!holidays) return std::unexpected(holidays.error());
    if (*holidays) add_kind(kind_text(ApplyItemKind::holidays));
    const bool is_lift = lift::device_has_h_lift(db, key);
    if (is_lift) {
      auto fp = lift::lift_fingerprint(db, key);
      auto lift = config_differs(db, key, kind_text(ApplyItemKind::lift), fp ? *fp : std::string());
      if (!lift) return std::unexpected(lift.error());
      if (*lift) add_kind(kind_text(ApplyItemKind::lift));
    }
    const auto at = key.rfind('@');
    const std::string address = at == std::string::npos ? std::string() : key.substr(0, at);
    const std::uint8_t node =
        at == std::string::npos ? 0 : base::parse_u8(std::string_view(key).substr(at + 1)).value_or(0);
    const std::string_view link = r[7].is_null()                  ? "unknown"
                                  : r[7].s == "transport_error" ? "offline"
                                                                : "online";
    const std::string& model = r[5].s;
    if (!first) out += ',';
    first = false;
    fmt::format_to(std::back_inserter(out),
                   R"({{"key":{},"address":{},"node":{},"name":{},"door_name":{},"direction":{},"area":{},)"
                   R"("model":{},"power_saver":{},"is_lift":{},"apply_target":{},"link":"{}","pending":{},)"
                   R"("failed":{},"config_pending":[{}],"active":{},"review":{},"removals":{},"no_group":{}}})",
                   quoted(key), quoted(address), node, quoted(r[1].s), quoted(r[2].s), quoted(r[3].s), quoted(r[4].s),
                   quoted(model), r[12].i != 0 && model == "H", is_lift, r[6].i != 0, link, c.pending, c.failed,
                   pending_kinds, r[8].i, r[9].i, r[10].i, r[11].i != 0);
  }
  auto last = db.query_int("SELECT MAX(job_id) FROM apply_run_devices");
  if (!last) return std::unexpected(last.error());
  out += R"(],"last_job":)";
  out += *last ? std::to_string(**last) : std::string("null");
  out += '}';
  return out;
}

}  // namespace jobs
