// Event and door-command fixes of every open: card-machine name snapshots left empty by older
// versions, and power-saver events named before the frame told switch-on from switch-off.
#include "schema/upgrade.h"

namespace schema {
namespace {

// Partial indexes hold only the rows a fix would change, so an up-to-date file answers the
// probe without reading its events.
constexpr std::string_view kUnnamedDeviceEventsIndex =
    "CREATE INDEX IF NOT EXISTS access_events_unnamed_device ON access_events(id) WHERE device_name_snapshot=''";
constexpr std::string_view kUnnamedDeviceCommandsIndex =
    "CREATE INDEX IF NOT EXISTS door_commands_unnamed_device ON door_commands(id) WHERE device_name_snapshot=''";
constexpr std::string_view kPowerSaverEventsIndex =
    "CREATE INDEX IF NOT EXISTS access_events_power_saver_unsplit ON access_events(id) "
    "WHERE func_code=49 AND event_name='節電器｜插拔卡'";
constexpr std::string_view kReceiptEventIndex =
    "CREATE INDEX IF NOT EXISTS event_receipts_event ON event_receipts(event_id) WHERE event_id IS NOT NULL";

constexpr std::string_view kDeletedMachine = "已刪除的卡機 #";

// A receipt of the event whose byte 17 says on (0x01) or off (0x00).
constexpr std::string_view kTellingReceipt =
    "SELECT substr(r.raw_frame,17,1) FROM event_receipts r WHERE r.event_id=access_events.id "
    "AND substr(r.raw_frame,17,1) IN (x'00',x'01') ORDER BY r.id LIMIT 1";

db::Result<bool> any(db::Db& db, std::string_view sql) {
  auto v = db.query_int(sql);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

}  // namespace

db::Status fix_device_snapshots(db::Db& db) {
  if (auto s = db.exec(kUnnamedDeviceEventsIndex); !s) return s;
  if (auto s = db.exec(kUnnamedDeviceCommandsIndex); !s) return s;
  auto events = any(db, "SELECT EXISTS(SELECT 1 FROM access_events WHERE device_name_snapshot='')");
  if (!events) return std::unexpected(events.error());
  auto commands = any(db, "SELECT EXISTS(SELECT 1 FROM door_commands WHERE device_name_snapshot='')");
  if (!commands) return std::unexpected(commands.error());
  if (!*events && !*commands) return {};
  // A card machine that is no longer configured shows as this text and its node.
  if (auto r = db.run("UPDATE access_events SET "
                      "device_name_snapshot=COALESCE((SELECT d.name FROM configured_devices d "
                      "WHERE d.device_key=access_events.source_device),?1||COALESCE(access_events.node,0)),"
                      "device_node_snapshot=COALESCE((SELECT d.node FROM configured_devices d "
                      "WHERE d.device_key=access_events.source_device),access_events.node) "
                      "WHERE device_name_snapshot=''",
                      kDeletedMachine);
      !r)
    return std::unexpected(r.error());
  auto r = db.run("UPDATE door_commands SET "
                  "device_name_snapshot=COALESCE((SELECT d.name FROM configured_devices d "
                  "WHERE d.device_key=door_commands.device_key),?1||door_commands.node),"
                  "device_node_snapshot=COALESCE((SELECT d.node FROM configured_devices d "
                  "WHERE d.device_key=door_commands.device_key),door_commands.node) "
                  "WHERE device_name_snapshot=''",
                  kDeletedMachine);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status fix_power_saver_event_names(db::Db& db) {
  // On the first open of a new file the receipts table comes later in the sequence.
  auto has_receipts = any(db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='event_receipts')");
  if (!has_receipts) return std::unexpected(has_receipts.error());
  if (!*has_receipts) return {};
  const std::string candidates =
      std::string("func_code=49 AND event_name='節電器｜插拔卡' AND EXISTS(") + std::string(kTellingReceipt) + ")";
  auto due = any(db, "SELECT EXISTS(SELECT 1 FROM access_events WHERE " + candidates + ")");
  if (!due) return std::unexpected(due.error());
  if (!*due) return {};
  return db.exec("UPDATE access_events SET event_name=CASE (" + std::string(kTellingReceipt) +
                 ") WHEN x'01' THEN '節電器｜啟動' ELSE '節電器｜關閉' END WHERE " + candidates);
}

db::Status create_power_saver_indexes(db::Db& db) {
  if (auto s = db.exec(kPowerSaverEventsIndex); !s) return s;
  return db.exec(kReceiptEventIndex);
}

}  // namespace schema
