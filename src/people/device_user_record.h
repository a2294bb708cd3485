// What each card machine must hold for one person: the `CtrlUser` record per card machine, whether
// the person may pass there, the lift floor bits of H-series lift controllers, and a fingerprint
// of every input that serves as the preview token of uploads and sync jobs. Reads only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "devices/positions.h"
#include "protocol/persons.h"

namespace people {

inline constexpr std::string_view kRecordNoCardText = "人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作";
inline constexpr std::string_view kRecordNoUserText = "找不到使用者";
inline constexpr std::string_view kRecordNoAccessText = "請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限";
inline constexpr std::string_view kRecordPinChangeText = "舊設定允許卡機自行改密碼；請由管理者重新儲存人員設定後再套用";
inline constexpr std::string_view kRecordRangeText = "通行設定超出支援範圍";
inline constexpr std::string_view kRecordNoDevicesText = "未設定卡機";

// "CtrlUser { user_addr: 1, card_tag: 2, ..., antipassback: false }": every field in declared
// order. It ends every stored apply-item fingerprint, so its spelling must never change. The
// one-byte form of mode and options is protocol::person_flags_byte.
std::string ctrl_user_text(const protocol::CtrlUser& user);

struct DeviceUserEntry {
  std::string address;
  std::uint8_t node = 0;
  std::optional<std::uint32_t> lift;  // H-series lift controllers only; bit r-1 = relay r
  protocol::CtrlUser record;
  bool allowed = false;  // access mode not 0 and some door there
};

struct DeviceUserPlan {
  std::string name;
  std::string alias;  // empty when none
  std::string group_name;
  std::vector<DeviceUserEntry> entries;  // in the order of the card machines asked for
  std::string fingerprint;               // 16 lowercase hex digits
  std::uint32_t user_no = 0;
};

// The newest register scan of a card machine.
struct ScanRow {
  std::int64_t id = 0;
  std::string state;
  std::uint32_t next_slot = 0;
  bool operator==(const ScanRow&) const = default;
};

// What a record depends on per card machine, the same for every person.
struct DeviceFacts {
  std::string key;
  std::string model;
  std::optional<std::map<std::string, std::int64_t>> lift_relays;  // H-series lift controller with a car
  std::optional<ScanRow> scan;
  bool operator==(const DeviceFacts&) const = default;
};

// The card machines with their facts, read once for records built in one snapshot.
struct RecordBatch {
  std::vector<devices::ActiveDevice> devices;
  std::vector<DeviceFacts> facts;  // one per device, same order
  bool operator==(const RecordBatch&) const = default;
};
db::Result<RecordBatch> prepare_record_batch(db::Db& db, const std::vector<devices::ActiveDevice>& devices);

// As below, with the facts read beforehand in the same snapshot.
base::Outcome<DeviceUserPlan> build_device_user_record(db::Db& db, const RecordBatch& batch, std::uint32_t user_no);

// Everybody's rows that the records read, each table read once: a pass that builds the record of
// every person in one snapshot makes one read per table instead of several per person.
struct RecordRows;
db::Result<std::shared_ptr<const RecordRows>> read_record_rows(db::Db& db, const RecordBatch& batch);
// The record build_device_user_record gives in the snapshot `rows` and `batch` were read in; with
// left_empty, without its `fingerprint` (a pass over the sync states reads only the entries).
enum class RecordFingerprint { made, left_empty };
base::Outcome<DeviceUserPlan> build_device_user_record(const RecordRows& rows, const RecordBatch& batch,
                                                       std::uint32_t user_no,
                                                       RecordFingerprint fingerprint = RecordFingerprint::made);

// Digests of what the records read in `rows`: a person's own rows (users, the access row with
// its group's name, the live identity), and the rows every record reads (the access groups with
// their doors per card machine). Two snapshots whose batches are equal and whose rows give equal
// shared digests build a person the same record wherever the person's digests are equal.
using RecordInputsDigest = std::array<std::uint8_t, 16>;
RecordInputsDigest person_inputs_digest(const RecordRows& rows, std::uint32_t user_no);
RecordInputsDigest shared_inputs_digest(const RecordRows& rows);

// The person's plan for the card machines, or the refusal: not found for an unknown position, a
// conflict while the person's settings do not allow a record yet, or a database failure. Runs on
// the caller's connection and inside its transaction, if any.
base::Outcome<DeviceUserPlan> build_device_user_record(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                       std::uint32_t user_no);

// The same inside a deferred read transaction of its own, so that every read sees one state.
base::Outcome<DeviceUserPlan> load_device_user_record(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                                      std::uint32_t user_no);

// What a person write checks before anything is sent, for every card machine of the plan.
devices::PersonWriteTarget plan_write_target(const DeviceUserPlan& plan);

}  // namespace people
