#include "access/door_commands.h"

namespace access_rights {

db::Result<std::int64_t> insert_door_command(db::Db& db, std::string_view device_key, std::uint8_t node, std::string_view door,
                                         std::int64_t actor_id, std::string_view actor_name) {
  auto r = db.run(
      "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,device_node_snapshot,"
      "door_name_snapshot,area_snapshot,direction_snapshot) VALUES(?1,?2,?3,?4,?5,"
      "COALESCE((SELECT name FROM configured_devices WHERE device_key=?1),?6||?2),"
      "COALESCE((SELECT node FROM configured_devices WHERE device_key=?1),?2),"
      "COALESCE((SELECT door_name FROM configured_devices WHERE device_key=?1),''),"
      "COALESCE((SELECT area FROM configured_devices WHERE device_key=?1),''),"
      "COALESCE((SELECT direction FROM configured_devices WHERE device_key=?1),'single'))",
      device_key, static_cast<unsigned>(node), door, static_cast<long long>(actor_id), actor_name, kDeletedDevicePrefix);
  if (!r) return std::unexpected(r.error());
  return db.last_insert_rowid();
}

db::Result<int> update_door_command(db::Db& db, std::int64_t id, std::string_view state, std::string_view detail) {
  return db.run("UPDATE door_commands SET state=?1,detail=?2 WHERE id=?3", state, detail, static_cast<long long>(id));
}

std::string door_command_state_text(std::string_view door, std::string_view state) {
  std::string_view outcome = "結果不明";
  if (state == "confirmed")
    outcome = "卡機已回覆";
  else if (state == "sent_unconfirmed")
    outcome = "已送出，卡機未回覆確認";
  else if (state == "failed")
    outcome = "失敗或結果不明";
  std::string text = "本系統｜遠端開門（";
  text += door;
  text += "）";
  text += outcome;
  return text;
}

}  // namespace access_rights
