#include "devices/slot_scans.h"

#include "devices/positions.h"
#include "devices/device_register.h"
#include "protocol/device_params.h"
#include "protocol/persons.h"
#include "base/json.h"

namespace devices {
namespace {

constexpr const char* kNotConfiguredText = "卡機不在目前設定內";
constexpr const char* kHSeriesText = "此卡機為 H 系列（AR-721H/727H），此功能的指令格式尚未驗證，未傳送";
constexpr const char* kCapacityUnreadText = "無法讀取設備容量，未開始掃描";
constexpr const char* kCapacityUnknownText = "未知設備容量，不推測掃描範圍";
constexpr const char* kScanStoppedText = "掃描已停止，請重新開始";
constexpr const char* kReadFailedText = "卡機讀取失敗；沒讀完的資料不會使用";
constexpr const char* kStoppedText = "已停止讀取；沒讀完的資料不會使用";
// A step whose scan moved under it: the words such a step has always been refused with.
constexpr const char* kScanMovedText = "Query is not read-only";

struct ScanRow {
  std::string device_key;
  std::int64_t next_slot = 0;
  std::int64_t capacity = 0;
  std::string state;
};

db::Result<ScanRow> read_scan(db::Db& db, std::int64_t id) {
  auto rows = db.query_rows("SELECT device_key,next_slot,capacity,state FROM device_scans WHERE id=?1", id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  auto& r = rows->front();
  return ScanRow{std::move(r[0].s), r[1].i, r[2].i, std::move(r[3].s)};
}

// The records as read, in position order from `first`; refuses when the scan moved meanwhile.
base::Outcome<void> store_step(db::Db& db, std::int64_t id, const ScanRow& seen,
                               const std::vector<protocol::DeviceUserE>& users) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  auto now = read_scan(db, id);
  if (!now) return db::refused(now.error());
  const auto n = static_cast<std::int64_t>(users.size());
  if (now->next_slot != seen.next_slot || now->state != "reading" || n < 1 || n > kScanStepPositions ||
      now->next_slot + n > now->capacity) {
    return base::refuse(base::RefusalKind::conflict, kScanMovedText);
  }
  auto ins = db.prepare(
      "INSERT INTO device_slots(scan_id,user_no,card_tag,pin,mode,zone,doors,expire_y,expire_m,expire_d,level,option) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  if (!ins) return db::refused(ins.error());
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& u = users[static_cast<std::size_t>(i)];
    if (auto b = ins->bind_all(id, now->next_slot + i, u.card_tag, u.pin, u.flags, u.zone, u.doors, u.expire[0],
                               u.expire[1], u.expire[2], u.level_zone2, u.antipassback);
        !b) {
      return db::refused(b.error());
    }
    if (auto s = ins->step(); !s) return db::refused(s.error());
    if (auto r = ins->reset(); !r) return db::refused(r.error());
  }
  const std::int64_t next = now->next_slot + n;
  auto up = db.run(
      "UPDATE device_scans SET next_slot=?1,state=?2,finished_at=CASE WHEN ?1=capacity THEN datetime('now') ELSE NULL "
      "END WHERE id=?3",
      next, next == now->capacity ? "complete" : "reading", id);
  if (!up) return db::refused(up.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace

std::uint32_t capacity_of_mode(std::uint8_t mode) {
  switch (mode) {
    case 0: return 16384;
    case 1: return 32768;
    case 2: return 65536;
    default: return 0;
  }
}

base::Outcome<base::Document> start_slot_scan(db::Db& db, const std::vector<Endpoint>& active,
                                           std::string_view device_key) {
  auto device = find_active_device(active, device_key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kNotConfiguredText);
  if (device_model(db, device_key) == "H") return base::refuse(base::RefusalKind::unavailable, kHSeriesText);
  auto mode = protocol::read_device_access_mode(device->address, device->node);
  if (!mode) return base::refuse(base::RefusalKind::unavailable, kCapacityUnreadText);
  const std::uint32_t capacity = capacity_of_mode(mode->capacity);
  if (capacity == 0) return base::refuse(base::RefusalKind::unavailable, kCapacityUnknownText);

  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  if (auto r = db.run("UPDATE device_scans SET state='superseded' WHERE device_key=?1 AND state='reading'", device_key);
      !r) {
    return db::refused(r.error());
  }
  if (auto r = db.run("INSERT INTO device_scans(device_key,capacity) VALUES(?1,?2)", device_key, capacity); !r) {
    return db::refused(r.error());
  }
  const std::int64_t id = db.last_insert_rowid();
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return base::answer_with_ok(true, base::json::ordered({{"id", id}, {"capacity", capacity}}));
}

base::Outcome<base::Document> step_slot_scan(db::Db& db, const std::vector<Endpoint>& active, std::int64_t id) {
  if (id < 1) return base::refuse(base::RefusalKind::invalid_input, kBadScanIdText);
  auto scan = read_scan(db, id);
  if (!scan) return db::refused(scan.error());
  if (scan->state != "reading") return base::refuse(base::RefusalKind::conflict, kScanStoppedText);
  auto device = find_active_device(active, scan->device_key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kNotConfiguredText);

  // Unsigned, so a scan already past its capacity still asks for a whole step and is then refused.
  const auto left = static_cast<std::uint64_t>(scan->capacity - scan->next_slot);
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kScanStepPositions));
  auto users = protocol::read_person_records(device->address, device->node,
                                             static_cast<std::uint16_t>(scan->next_slot), count);
  if (!users) {
    if (auto r = db.run("UPDATE device_scans SET state='failed' WHERE id=?1", id); !r) return db::refused(r.error());
    return base::refuse(base::RefusalKind::unavailable, kReadFailedText);
  }
  if (auto s = store_step(db, id, *scan, *users); !s) return std::unexpected(s.error());
  auto status = slot_scan_status(db);
  if (!status) return db::refused(status.error());
  return std::move(*status);
}

base::Outcome<base::Sentence> stop_slot_scan(db::Db& db, std::int64_t id) {
  if (id < 1) return base::refuse(base::RefusalKind::invalid_input, kBadScanIdText);
  if (auto r = db.run("UPDATE device_scans SET state='stopped' WHERE id=?1 AND state='reading'", id); !r) {
    return db::refused(r.error());
  }
  return base::said(kStoppedText);
}

}  // namespace devices
