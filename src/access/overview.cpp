#include "access/overview.h"

#include <fmt/format.h>

#include "devices/user_capacity.h"
#include "base/json.h"

namespace access_rights {
namespace {

namespace json = base::json;

// One group: {"id":..,"name":"..","builtin":"..","members":..,"devices":[..],"door_bits":{..}}.
db::Result<json::Value> group_json(db::Db& db, std::int64_t id, const std::string& name, bool builtin) {
  auto doors = builtin ? db.query_rows(
                             "SELECT device_key,65535 FROM configured_devices WHERE retired_at IS NULL AND ?1=?1 "
                             "ORDER BY device_key",
                             id)
                       : db.query_rows(
                             "SELECT device_key,door_bits FROM access_group_devices WHERE group_id=?1 ORDER BY device_key",
                             id);
  if (!doors) return std::unexpected(doors.error());
  auto members = db.query_int("SELECT COUNT(*) FROM user_access a JOIN users u ON u.user_no=a.user_no WHERE a.group_id=?1", id);
  if (!members) return std::unexpected(members.error());
  json::Array keys;
  json::Members bits;  // in the order read, as the keys
  for (const auto& row : *doors) {
    keys.emplace_back(row[0].s);
    bits.emplace_back(row[0].s, row[1].i);
  }
  return json::ordered({{"id", id},
                        {"name", name},
                        {"builtin", builtin ? "all" : ""},
                        {"members", members->value_or(0)},
                        {"devices", std::move(keys)},
                        {"door_bits", json::ordered(std::move(bits))}});
}

db::Result<json::Value> groups_json(db::Db& db) {
  auto groups = db.query_rows("SELECT id,name,builtin='all' FROM access_groups ORDER BY builtin='all' DESC,id");
  if (!groups) return std::unexpected(groups.error());
  json::Array out;
  for (const auto& g : *groups) {
    auto one = group_json(db, g[0].i, g[1].s, g[2].i != 0);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return json::Value(std::move(out));
}

json::Value device_json(db::Db& db, const devices::ActiveDevice& d) {
  const std::string key = devices::format_device_key(d);
  std::string name = fmt::format("站號 {}", d.node), area, model = "E", door_name, direction = "single";
  bool power_saver = false;
  auto rows = db.query_rows(
      "SELECT name,area,model,door_name,direction,power_saver FROM configured_devices WHERE device_key=?1", key);
  if (rows && !rows->empty()) {
    const db::Row& r = rows->front();
    name = r[0].s;
    area = r[1].s;
    model = r[2].is_null() ? "E" : r[2].s;
    door_name = r[3].s;
    direction = r[4].s;
    power_saver = r[5].i != 0 && model == "H";
  }
  return json::ordered({{"key", key},
                        {"node", d.node},
                        {"name", name},
                        {"address", d.address},
                        {"area", area},
                        {"model", model},
                        {"power_saver", power_saver},
                        {"door_name", door_name},
                        {"direction", direction}});
}

json::Value zones_json(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT z.idx,z.name,r.idx IS NOT NULL FROM time_zones z LEFT JOIN timezone_retired r ON r.idx=z.idx "
      "ORDER BY z.idx");
  json::Array zones;
  if (rows) {
    for (const auto& r : *rows)
      zones.push_back(json::Object{{"idx", static_cast<long long>(r[0].i)}, {"name", r[1].s}, {"retired", r[2].i != 0}});
  }
  return json::Value(std::move(zones));
}

}  // namespace

db::Result<base::Document> access_overview_json(db::Db& db, const std::vector<devices::ActiveDevice>& devices) {
  auto groups = groups_json(db);
  if (!groups) return std::unexpected(groups.error());
  json::Array device_list;
  for (const auto& d : devices) device_list.push_back(device_json(db, d));
  return base::answer_with_ok(true, json::ordered({{"groups", std::move(*groups)},
                                                   {"devices", std::move(device_list)},
                                                   {"user_capacity", devices::effective_user_capacity(db)},
                                                   {"timezones", zones_json(db)}}));
}

db::Result<std::int64_t> count_zone_people(db::Db& db, std::uint8_t idx) {
  auto n = db.query_int(
      "SELECT COUNT(*) FROM users u JOIN user_access a ON a.user_no=u.user_no "
      "WHERE a.zone=?1 AND a.mode>0 AND u.employment_status IN ('active','leave_pending')",
      static_cast<int>(idx));
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

db::Result<std::int64_t> count_holiday_people(db::Db& db) {
  auto n = db.query_int(
      "SELECT COUNT(*) FROM users u JOIN user_access a ON a.user_no=u.user_no "
      "JOIN time_zones z ON z.idx=a.zone "
      "WHERE a.mode>0 AND u.employment_status IN ('active','leave_pending') AND z.holiday_pass<>0");
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

}  // namespace access_rights
