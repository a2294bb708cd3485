/*
 * Reads and updates the configured_devices rows behind the console: loading the list, looking up a
 * model, saving door fields, enabling a machine, storing its clock reading and seeding the table
 * at first start. The seeding opens its own transaction; the other writes are single statements
 * and join the caller's transaction when there is one. Enabling requires a confirmed model, a flag
 * that saving the machine in the console sets.
 */
#include "devices/device_register.h"

#include <fmt/format.h>

#include "devices/change_seq.h"
#include "base/strings.h"

namespace devices {
namespace {

constexpr const char* kDoorNameTooLongText = "門名最多 60 字";
constexpr const char* kBadDirectionText = "方向只能是單機、進或出";
constexpr const char* kNoSuchDeviceText = "找不到這台卡機";
constexpr const char* kModelUnconfirmedText =
    "這台卡機的型號（E 或 H）還沒確認，不能啟用：請先唯讀偵測型號，讀不到再手選";
constexpr const char* kNotRetiredText = "設備不存在或未停用";
constexpr const char* kSeedNamePrefix = "站號 ";
constexpr std::size_t kNameLimit = 60;

}  // namespace

db::Result<std::vector<DeviceConfig>> load_device_configs(db::Db& db) {
  auto st = db.prepare(
      "SELECT device_key,address,node,name,retired_at,model,area,door_name,direction,apply_target,power_saver,"
      "model_confirmed FROM configured_devices ORDER BY area,name,device_key");
  if (!st) return std::unexpected(st.error());
  std::vector<DeviceConfig> out;
  for (;;) {
    auto row = st->step();
    // A step error discards the rows read so far, so callers get the full list or an error.
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    DeviceConfig d;
    d.device_key = st->text(0);
    d.address = st->text(1);
    d.node = static_cast<std::uint8_t>(st->int64(2));
    d.name = st->text(3);
    d.retired_at = st->opt_text(4);
    d.model = st->text(5);
    d.area = st->text(6);
    d.door_name = st->text(7);
    d.direction = st->text(8);
    d.apply_target = st->int64(9) != 0;
    d.power_saver = st->int64(10) != 0;
    d.model_confirmed = st->int64(11) != 0;
    out.push_back(std::move(d));
  }
  return out;
}

std::string device_model(db::Db& db, std::string_view device_key) {
  auto m = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", device_key);
  // A missing row and a failed query both give "E", so callers cannot tell them from a real E
  // machine.
  return m && *m ? **m : std::string("E");
}

bool has_power_saver_h_devices(db::Db& db) {
  auto v = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE retired_at IS NULL AND power_saver=1 AND model='H')");
  // An error counts as no such machine.
  return v && *v && **v != 0;
}

base::Outcome<void> save_door_name_direction(db::Db& db, std::string_view device_key, std::string_view door_name,
                                             std::string_view direction) {
  // An empty name is accepted; the door label then falls back to the machine's name.
  const std::string_view name = base::trim_space(door_name);
  if (base::char_count(name) > kNameLimit) return base::refuse(base::RefusalKind::invalid_input, kDoorNameTooLongText);
  // Matched exactly and without trimming, so "In" or an empty direction is refused.
  if (direction != "single" && direction != "in" && direction != "out") {
    return base::refuse(base::RefusalKind::invalid_input, kBadDirectionText);
  }
  auto changed = db.run("UPDATE configured_devices SET door_name=?1,direction=?2 WHERE device_key=?3", name,
                        direction, device_key);
  if (!changed) return db::refused(changed.error());
  // SQLite counts matched rows even when the values stay the same, so zero means an unknown key,
  // not an unchanged door.
  if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kNoSuchDeviceText);
  return {};
}

base::Outcome<void> enable_device(db::Db& db, std::string_view device_key) {
  auto confirmed = db.query_int("SELECT model_confirmed FROM configured_devices WHERE device_key=?1", device_key);
  if (!confirmed) return db::refused(confirmed.error());
  // An unknown key has no value here and passes on; the update below then changes nothing and
  // refuses it as not found.
  if (*confirmed && **confirmed == 0) return base::refuse(base::RefusalKind::conflict, kModelUnconfirmedText);
  // Touches retired rows only, so enabling a machine already in service changes zero rows and is
  // refused.
  auto changed = db.run("UPDATE configured_devices SET retired_at=NULL WHERE device_key=?1 AND retired_at IS NOT NULL",
                        device_key);
  if (!changed) return db::refused(changed.error());
  if (*changed != 1) return base::refuse(base::RefusalKind::not_found, kNotRetiredText);
  bump_change_seq();
  return {};
}

db::Status record_device_clock(db::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                               std::string_view device_time) {
  // Keeps one row per machine. An update sets read_at itself, while an insert leaves it to the
  // table. An empty drift is stored as NULL.
  auto r = db.run(
      "INSERT INTO device_clock(device_key,drift,device_time) VALUES(?1,?2,?3) ON CONFLICT(device_key) DO UPDATE "
      "SET drift=?2,device_time=?3,read_at=datetime('now')",
      device_key, drift, device_time);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Runs once per database: the meta row, once written, is never removed.
db::Status seed_configured_devices(db::Db& db, const std::vector<StartDevice>& devices) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto seeded = db.query_int("SELECT EXISTS(SELECT 1 FROM device_config_meta WHERE id=1)");
  if (!seeded) return std::unexpected(seeded.error());
  // Already seeded: the start list is ignored, so machines deleted since do not come back.
  if (*seeded && **seeded != 0) return tx->commit();
  for (const auto& d : devices) {
    // The caller prints the error's text as it stands, so it carries the refusal alone.
    if (d.node < 1 || d.node > 254) return std::unexpected(db::Error{db::ErrorKind::Sqlite, 0, kStartNodeRefusal});
    // The range check above keeps the value within 8 bits.
    const auto node = static_cast<std::uint8_t>(d.node);
    // A key that already exists keeps its row and name. Node 3 is named "站號 3".
    auto r = db.run("INSERT OR IGNORE INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,?3,?4)",
                    format_device_key(d.endpoint, node), d.endpoint, d.node, fmt::format("{}{}", kSeedNamePrefix, d.node));
    if (!r) return std::unexpected(r.error());
  }
  // Written in the same transaction as the machines, so a refused node leaves neither, and the
  // next start tries again.
  if (auto r = db.run("INSERT INTO device_config_meta(id) VALUES(1)"); !r) return std::unexpected(r.error());
  return tx->commit();
}

}  // namespace devices
