#include "access/door_groups.h"

namespace access_rights {
namespace {

db::Result<std::vector<std::uint32_t>> user_positions(db::Db& db, std::string_view sql, std::int64_t group_id) {
  auto rows = db.query_rows(sql, group_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint32_t> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(static_cast<std::uint32_t>(r[0].i));
  return out;
}

}  // namespace

db::Result<std::int64_t> all_access_group_id(db::Db& db) {
  auto id = db.query_int("SELECT id FROM access_groups WHERE builtin='all'");
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  return **id;
}

db::Result<std::optional<std::uint16_t>> group_door_bits(db::Db& db, std::int64_t group_id,
                                                         std::string_view device_key) {
  auto bits = db.query_int(
      "SELECT CASE WHEN g.builtin='all' THEN 65535 ELSE d.door_bits END FROM access_groups g "
      "LEFT JOIN access_group_devices d ON d.group_id=g.id AND d.device_key=?2 WHERE g.id=?1",
      group_id, device_key);
  if (!bits) return std::unexpected(bits.error());
  if (!*bits) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{static_cast<std::uint16_t>(**bits)};
}

base::Outcome<std::int64_t> store_access_group(db::Db& db, const GroupSave& group) {
  if (group.id) {
    // A failed look-up is left to the guarded UPDATE below, which never touches the built-in row.
    if (auto all = all_access_group_id(db); all && *all == *group.id) return base::refuse(base::RefusalKind::conflict, kBuiltinGroupText);
  }
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  std::int64_t id = 0;
  if (group.id) {
    auto changed = db.run("UPDATE access_groups SET name=?1 WHERE id=?2 AND builtin=''", group.name, *group.id);
    if (!changed) return db::refused(changed.error());
    if (*changed != 1) return base::refuse(base::RefusalKind::not_found, db::Error{db::ErrorKind::NoRows, 0, {}}.display());
    id = *group.id;
  } else {
    auto inserted = db.run("INSERT INTO access_groups(name) VALUES(?1)", group.name);
    if (!inserted) return db::refused(inserted.error());
    id = db.last_insert_rowid();
  }
  if (auto cleared = db.run("DELETE FROM access_group_devices WHERE group_id=?1", id); !cleared) return db::refused(cleared.error());
  for (const auto& d : group.doors) {
    auto added = db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", id,
                        d.device_key, static_cast<int>(d.door_bits));
    if (!added) return db::refused(added.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return id;
}

db::Result<bool> group_and_device_exist(db::Db& db, std::int64_t group_id, std::string_view device_key) {
  auto both = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1) AND EXISTS(SELECT 1 FROM configured_devices "
      "WHERE device_key=?2 AND retired_at IS NULL)",
      group_id, device_key);
  if (!both) return std::unexpected(both.error());
  return both->value_or(0) != 0;
}

db::Status add_device_to_group(db::Db& db, std::int64_t group_id, std::string_view device_key) {
  auto r = db.run(
      "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535) "
      "ON CONFLICT(group_id,device_key) DO UPDATE SET door_bits=65535 WHERE door_bits=0",
      group_id, device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<std::optional<std::string>> access_group_name(db::Db& db, std::int64_t group_id) {
  return db.query_text("SELECT name FROM access_groups WHERE id=?1", group_id);
}

db::Result<std::vector<std::uint32_t>> access_group_members(db::Db& db, std::int64_t group_id) {
  return user_positions(
      db, "SELECT a.user_no FROM user_access a JOIN users u ON u.user_no=a.user_no WHERE a.group_id=?1 ORDER BY a.user_no",
      group_id);
}

base::Outcome<std::vector<std::uint32_t>> delete_access_group(db::Db& db, std::int64_t group_id) {
  auto all = all_access_group_id(db);
  if (!all) return db::refused(all.error());
  if (*all == group_id) return base::refuse(base::RefusalKind::conflict, kBuiltinGroupText);
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  auto moved = user_positions(db, "SELECT user_no FROM user_access WHERE group_id=?1 ORDER BY user_no", group_id);
  if (!moved) return db::refused(moved.error());
  if (auto r = db.run("UPDATE user_access SET group_id=?1 WHERE group_id=?2", *all, group_id); !r) return db::refused(r.error());
  if (auto r = db.run("DELETE FROM access_group_devices WHERE group_id=?1", group_id); !r) return db::refused(r.error());
  if (auto r = db.run("DELETE FROM legacy_access_group_map WHERE group_id=?1", group_id); !r) return db::refused(r.error());
  auto deleted = db.run("DELETE FROM access_groups WHERE id=?1 AND builtin=''", group_id);
  if (!deleted) return db::refused(deleted.error());
  // Dropping the transaction uncommitted puts the moved people back.
  if (*deleted != 1) return base::refuse(base::RefusalKind::not_found, kGroupAlreadyDeletedText);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return std::move(*moved);
}

}  // namespace access_rights
