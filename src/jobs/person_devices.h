// A person on the card machines beyond the register: one position emptied on one card machine
// and proven by reading it back, one person written to every card machine after a confirmed
// preview, a batch of people disabled, and one person deleted with the clearing of the position
// queued. Clearing and uploading talk to the card machines inside the request; disabling and
// deleting queue apply jobs. Nothing unproven is ever sent again on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "devices/positions.h"
#include "jobs/apply_model.h"
#include "people/device_user_record.h"

namespace jobs {

inline constexpr std::string_view kPositionRangeText = "用戶位置須為 1~65535，未傳送至卡機";
inline constexpr std::string_view kChooseClearDeviceText = "請明確選擇要清除的卡機，未傳送";
inline constexpr std::string_view kClearNotVerifiedText = "未完成清除核對；位置仍保留，不會自動重送";
inline constexpr std::string_view kClearVerifiedText = "人員與別名已清除並讀回核對相符";
inline constexpr std::string_view kStalePreviewText = "請重新預覽已儲存的最新設定，再確認套用；未傳送至卡機";
inline constexpr std::string_view kBadDisableListText = "人員位置無效，沒有變更";
inline constexpr std::string_view kDeleteNotFoundText = "找不到該使用者";
inline constexpr std::string_view kDeleteBusyText = "這位人員的指紋正在寫入卡機，寫完並核對後（通常幾秒）再刪除";


struct Answer {
  bool ok = false;
  std::string msg;
};

// Empties the position on the card machine and proves it; the pending clears of the position
// there become verified only then. The person register is not touched.
Answer clear_person_from_device(db::Db& db, const devices::ActiveDevice& device, std::uint32_t user_no);

struct UploadTarget {
  std::string device;  // device key
  std::uint8_t node = 0;
  bool allowed = false;
  bool ok = false;  // the target counts as done
  std::string msg;
  std::string status;
  bool user_ack = false, alias_ack = false, user_verified = false, alias_verified = false;
};

struct UploadReport {
  bool ok = false;
  std::string msg;
  std::vector<UploadTarget> targets;  // those completed, in plan order
};

// Writes the person to every card machine, one after the other, once `preview_token` equals the
// fingerprint of what is stored now. A refusal before anything was sent is the error text.
base::Outcome<UploadReport> upload_person(db::Db& db, const std::vector<devices::ActiveDevice>& devices,
                                          std::uint32_t user_no, std::optional<std::string_view> preview_token);

// The positions of the disable list ("3,,7"), ascending without repeats, or kBadDisableListText.
base::Outcome<std::vector<std::uint32_t>> parse_disable_list(std::string_view text);

struct QueuedChange {
  std::string msg;
  std::optional<ApplyJobSummary> job;  // none when the card machine work was not queued
};

// Access mode 0 for every listed person in one transaction (a missing person refuses the
// batch), then one apply job over every card machine in service.
base::Outcome<QueuedChange> disable_people(db::Db& db, const std::vector<std::uint32_t>& positions,
                                           std::optional<std::int64_t> actor);

// Deletes the person now (refused while the person has payroll data) and queues the clearing of
// the position on every card machine that may hold it. `device_keys` get a pending clear in any
// case.
base::Outcome<QueuedChange> delete_person(db::Db& db, std::uint32_t user_no,
                                          const std::vector<std::string>& device_keys, std::string_view name);

}  // namespace jobs
