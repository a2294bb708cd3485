#include "devices/positions.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "devices/endpoints.h"
#include "base/json.h"

namespace devices {
namespace {

constexpr std::uint8_t kCmdDoor = 0x21;
constexpr std::uint8_t kModeCardAndPin = 3;
constexpr std::uint8_t kModeUsesPin = 2;
constexpr const char* kScanReadingSuffix = " 正在讀取卡機上的人員，請稍候";
constexpr const char* kCapacityPrefix = "用戶位置超出 ";
constexpr const char* kCapacitySuffix = " 容量";
constexpr const char* kPinConflictPrefix = "密碼與 #";
constexpr const char* kPinConflictSuffix = " 相同，請先修改其中一位；未傳送";

// Column names formatted into the staff count: only these two constants, never request text.

}  // namespace

db::Result<std::optional<std::pair<std::uint32_t, std::string>>> find_pin_conflict(db::Db& db, std::uint16_t pin,
                                                                                    std::uint32_t user_no) {
  auto rows = db.query_rows("SELECT user_no,COALESCE(name,'') FROM users WHERE pin=?1 AND user_no<>?2 ORDER BY user_no LIMIT 1",
                            pin, user_no);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<std::pair<std::uint32_t, std::string>>{};
  auto& r = rows->front();
  return std::optional<std::pair<std::uint32_t, std::string>>{
      std::pair{static_cast<std::uint32_t>(r[0].i), std::move(r[1].s)}};
}

base::Outcome<void> check_person_device_limits(db::Db& db, const PersonWriteTarget& target) {
  for (const auto& d : target.devices) {
    const std::string key = format_device_key(d.endpoint, d.node);
    auto reading = db.query_int("SELECT EXISTS(SELECT 1 FROM device_scans WHERE device_key=?1 AND state='reading')", key);
    if (!reading) return db::refused(reading.error());
    if (*reading && **reading != 0) return base::refuse(base::RefusalKind::conflict, key + kScanReadingSuffix);
    if (d.access_mode == kModeCardAndPin && d.pin == 0) return base::refuse(base::RefusalKind::invalid_input, kCardPinWithoutPinText);
    if (d.pin == 0 || d.access_mode < kModeUsesPin) continue;
    auto capacity = db.query_int(
        "SELECT capacity FROM device_scans WHERE device_key=?1 AND state='complete' ORDER BY id DESC LIMIT 1", key);
    if (!capacity) return db::refused(capacity.error());
    if (*capacity && static_cast<std::int64_t>(target.user_no) >= **capacity) {
      return base::refuse(base::RefusalKind::invalid_input, kCapacityPrefix + key + kCapacitySuffix);
    }
    auto other = find_pin_conflict(db, d.pin, target.user_no);
    if (!other) return db::refused(other.error());
    if (*other) {
      return base::refuse(base::RefusalKind::conflict, fmt::format("{}{} {}{}", kPinConflictPrefix, (*other)->first,
                                                                 (*other)->second, kPinConflictSuffix));
    }
  }
  return {};
}

db::Status mark_device_scans_dirty(db::Db& db, std::string_view device_key) {
  auto r = db.run("UPDATE device_scans SET state='dirty' WHERE device_key=?1 AND state IN ('reading','complete')",
                  device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<base::Document> slot_scan_status(db::Db& db) {
  auto scans = db.query_rows(
      "SELECT s.id,s.device_key,s.state,s.next_slot,s.capacity FROM device_scans s WHERE s.id=(SELECT MAX(id) FROM "
      "device_scans WHERE device_key=s.device_key) ORDER BY s.device_key");
  if (!scans) return std::unexpected(scans.error());
  auto clears = db.query_rows(
      "SELECT person_id,user_no,device_key,state FROM pending_clear WHERE state!='verified' ORDER BY user_no,device_key");
  if (!clears) return std::unexpected(clears.error());
  base::json::Array scan_list;
  for (const auto& r : *scans) {
    scan_list.push_back(base::json::ordered(
        {{"id", r[0].i}, {"device", r[1].s}, {"state", r[2].s}, {"read", r[3].i}, {"capacity", r[4].i}}));
  }
  base::json::Array clear_list;
  for (const auto& r : *clears) {
    clear_list.push_back(
        base::json::ordered({{"person_id", r[0].i}, {"user_no", r[1].i}, {"device", r[2].s}, {"state", r[3].s}}));
  }
  return base::answer_with_ok(
      true, base::json::ordered({{"scans", std::move(scan_list)}, {"pending_clear", std::move(clear_list)}}));
}

db::Status record_pending_clear(db::Db& db, std::int64_t person_id, std::uint32_t user_no, std::string_view device_key) {
  auto r = db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(?1,?2,?3,'pending') "
                  "ON CONFLICT(person_id,device_key) DO UPDATE SET state='pending'",
                  person_id, user_no, device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status add_pending_clear(db::Db& db, std::int64_t person_id, std::uint32_t user_no, std::string_view device_key) {
  auto r = db.run("INSERT OR IGNORE INTO pending_clear(person_id,user_no,device_key,state) VALUES(?1,?2,?3,'pending')",
                  person_id, user_no, device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status add_pending_clears_from_history(db::Db& db, std::int64_t person_id, std::uint32_t user_no) {
  auto r = db.run(
      "INSERT OR IGNORE INTO pending_clear(person_id,user_no,device_key,state) "
      "SELECT ?1,?2,k,'pending' FROM (SELECT device_key AS k FROM access_group_devices "
      "UNION SELECT device_key FROM device_scans "
      "UNION SELECT device_key FROM device_upload_attempts WHERE user_no=?2 "
      "UNION SELECT source_device FROM access_events WHERE user_no=?2 AND source_device IS NOT NULL) "
      "WHERE k<>'' AND NOT EXISTS(SELECT 1 FROM configured_devices c WHERE c.device_key=k AND c.retired_at IS NOT NULL)",
      person_id, user_no);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status reopen_pending_clear(db::Db& db, std::uint32_t user_no, std::string_view device_key) {
  auto r = db.run("UPDATE pending_clear SET state='pending' WHERE user_no=?1 AND device_key=?2", user_no, device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status settle_pending_clear(db::Db& db, std::uint32_t user_no, std::string_view device_key) {
  auto r = db.run("UPDATE pending_clear SET state='verified' WHERE user_no=?1 AND device_key=?2", user_no, device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status rekey_pending_clears(db::Db& db, std::string_view old_key, std::string_view new_key) {
  // A verified row of the same person under the new key is history; the clear still owed wins.
  auto r = db.run("UPDATE OR REPLACE pending_clear SET device_key=?2 WHERE device_key=?1 AND state!='verified'",
                  old_key, new_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Status remove_open_pending_clears(db::Db& db, std::string_view device_key) {
  auto r = db.run("DELETE FROM pending_clear WHERE device_key=?1 AND state<>'verified'", device_key);
  if (!r) return std::unexpected(r.error());
  return {};
}

protocol::Bytes encode_door_command(std::uint8_t node, std::uint8_t first, std::uint8_t second) {
  const std::uint8_t data[] = {first, second};
  return protocol::encode_short_frame(node, kCmdDoor, data);
}

protocol::Bytes encode_door_command_one(std::uint8_t node, std::uint8_t data) {
  const std::uint8_t one[] = {data};
  return protocol::encode_short_frame(node, kCmdDoor, one);
}

db::Result<StaffMonthCounts> count_staff_of_month(db::Db& db, std::string_view month) {
  // A date begins with a month of seven ASCII characters exactly when it sorts from the month up
  // to the month with its last character raised, which the staff date indexes answer; any other
  // text is compared as before, over every row.
  const bool ranged = month.size() == 7 && std::ranges::all_of(month, [](char c) {
    return static_cast<unsigned char>(c) < 0x7F;
  });
  std::string after(month);
  if (ranged) ++after.back();
  auto rows = ranged ? db.query_rows(
                           "SELECT (SELECT COUNT(*) FROM users WHERE employment_status<>'inactive' AND person_kind='staff'),"
                           "(SELECT COUNT(*) FROM users WHERE person_kind='staff' AND employment_start>=?1 AND "
                           "employment_start<?2),(SELECT COUNT(*) FROM users WHERE person_kind='staff' AND "
                           "employment_end>=?1 AND employment_end<?2)",
                           month, after)
                     : db.query_rows(
                           "SELECT COUNT(*) FILTER (WHERE employment_status<>'inactive'),"
                           "COUNT(*) FILTER (WHERE substr(COALESCE(employment_start,''),1,7)=?1),"
                           "COUNT(*) FILTER (WHERE substr(COALESCE(employment_end,''),1,7)=?1) FROM users "
                           "WHERE person_kind='staff'",
                           month);
  if (!rows) return std::unexpected(rows.error());
  const db::Row& r = rows->front();
  return StaffMonthCounts{r[0].i, r[1].i, r[2].i};
}

}  // namespace devices
