#include "jobs/clear_items.h"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "devices/device_register.h"
#include "devices/positions.h"
#include "event/crash_point.h"
#include "jobs/apply_executor.h"
#include "jobs/device_checks.h"
#include "jobs/item_states.h"
#include "jobs/upload_attempts.h"
#include "protocol/persons.h"

namespace jobs {
namespace {

constexpr std::string_view kClearCheckText = "無法核對移除狀態，尚未傳送";
constexpr std::string_view kClearCardSetText = "此位置已有卡號，請重新核對後再移除";
constexpr std::string_view kClearDeviceGoneText = "卡機已停用或不在設定內，沒有移除";
constexpr std::string_view kClearPositionText = "用戶位置無效，沒有移除";
constexpr std::string_view kClearReadFailedText = "移除前讀回失敗，尚未寫入；請確認連線後按「再確認一次」";
constexpr std::string_view kClearUnprovenText = "移除後尚未讀回核對相符；請按「再確認一次」，不會自動重送";
constexpr std::string_view kClearNotKeptText = "移除結果未存妥，請讀回核對";
constexpr std::string_view kClearPendingNotKeptText = "已從卡機移除，但結果沒有存好；再按一次「同步卡機」";
constexpr std::string_view kClearDoneText = "已從卡機移除";
constexpr std::string_view kClearCardChangedText = "移除期間此位置已有新卡號，沒有記為已移除；請重新核對";
constexpr std::string_view kClearOccupantChangedText = "移除期間此位置已改給其他人員，沒有記為已移除；請重新核對";
constexpr std::string_view kClearRowChangedText = "移除期間這筆待移除紀錄已變更，沒有記為已移除；請重新核對";
constexpr std::string_view kClearAlreadyEmptySuffix = "：此位置已清空；本次未寫入";

constexpr std::string_view kPurgeDeviceGoneText = "卡機已停用或不在設定內，沒有清除";
constexpr std::string_view kPurgeRangeText = "用戶位置範圍無效，沒有清除";
constexpr const char* kPurgeReadingTemplate = "讀取卡機用戶位置 {}／{}";
constexpr const char* kPurgeStoppedReadingTemplate = "已停止：讀到用戶位置 {}，還沒清除任何人";
constexpr const char* kPurgeReadFailedTemplate = "讀取卡機用戶位置 {} 起失敗；這次沒有清除任何人";
constexpr const char* kPurgeReadOneFailedTemplate = "讀取卡機用戶位置 {} 失敗；這次沒有清除任何人";
constexpr std::string_view kPurgePeopleFailedText = "讀取軟體人員失敗；沒有清除";
constexpr const char* kPurgeNoneTemplate = "：用戶位置 {}～{} 沒有軟體以外的人";
constexpr const char* kPurgeClearingTemplate = "清除卡機上軟體沒有的人 {}／{} 位";
constexpr std::string_view kPurgeStoppedNothingText = "已停止，還沒清除任何人";
constexpr const char* kPurgeStoppedTemplate = "已停止：已清除 {} 位";
constexpr const char* kPurgeStoppedFailedTemplate = "，{} 位沒清成功";
constexpr const char* kPurgeDoneTemplate = "已清除卡機上軟體沒有的 {} 位：{}";
constexpr const char* kPurgeFailedTemplate = "卡機上軟體沒有的 {} 位，用戶位置 {} 沒清成功";
constexpr const char* kPurgeFailedClearedTemplate = "（已清除 {}）";
constexpr std::string_view kPurgeFailedAdvice = "；確認卡機有電、網路有通，再同步一次";
constexpr const char* kPositionsMoreTemplate = " 等 {} 位";

constexpr std::uint32_t kLastPosition = 65535;
constexpr std::size_t kPositionsShown = 20;
constexpr std::uint32_t kPurgeChunkE = 10;
constexpr std::uint32_t kPurgeChunkH = 4;
constexpr std::uint32_t kProgressStep = 50;
constexpr std::uint8_t kOccupiedMode = 64;
constexpr std::uint8_t kErasedByte = 0xFF;
constexpr std::uint32_t kErasedCard = 0xFFFFFFFF;

ItemOutcome outcome(ApplyItemState state, std::string_view text) { return {state, std::string(text)}; }

bool occupied_e(const protocol::DeviceUserE& u) {
  if (u.flags == kErasedByte && u.card_tag == kErasedCard) return false;
  return u.flags >= kOccupiedMode;
}

bool occupied_h(const protocol::DeviceUserH& u) {
  if (u.mode == kErasedByte && u.card_tag == kErasedCard) return false;
  return u.mode != 0;
}

// What the database says of the position: its card, its live occupant and the machine's clears
// of it. Compared before the card machine is touched and again when the clear is recorded.
struct PositionState {
  std::int64_t card = 0;
  std::int64_t occupant = 0;  // the live person identity, 0 when none
  std::string clears;
  bool operator==(const PositionState&) const = default;
};

db::Result<PositionState> read_position(db::Db& db, std::string_view device_key, std::uint32_t user_no) {
  auto rows = db.query_rows(
      "SELECT COALESCE((SELECT card_tag FROM users WHERE user_no=?1),0),"
      "COALESCE((SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL),0),"
      "COALESCE((SELECT group_concat(person_id||':'||state) FROM (SELECT person_id,state FROM pending_clear "
      "WHERE user_no=?1 AND device_key=?2 ORDER BY person_id)),'')",
      user_no, device_key);
  if (!rows) return std::unexpected(rows.error());
  const db::Row& r = rows->front();
  return PositionState{r[0].i, r[1].i, r[2].s};
}

// The change since the check, in words; none when the position is as it was.
std::optional<std::string_view> position_change(const PositionState& before, const PositionState& now) {
  if (now.card != before.card) return kClearCardChangedText;
  if (now.occupant != before.occupant) return kClearOccupantChangedText;
  if (now.clears != before.clears) return kClearRowChangedText;
  return std::nullopt;
}

// The stored result of a proven clear: the read-back evidence and the settled pending clear, in
// one short transaction, and only while the position is still as it was checked, since the write
// lock was not held while the card machine answered.
std::optional<ItemOutcome> record_proven_clear(db::Db& db, std::string_view device_key, std::uint32_t user_no,
                                               const PositionState& checked) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return outcome(ApplyItemState::failed, kClearNotKeptText);
  auto now = read_position(db, device_key, user_no);
  if (!now) return outcome(ApplyItemState::failed, kClearNotKeptText);
  if (auto change = position_change(checked, *now)) return outcome(ApplyItemState::review, *change);
  if (!jobs::record_verified_clear(db, device_key, user_no)) return outcome(ApplyItemState::failed, kClearNotKeptText);
  if (!devices::settle_pending_clear(db, user_no, device_key)) return outcome(ApplyItemState::failed, kClearPendingNotKeptText);
  if (!tx->commit()) return outcome(ApplyItemState::failed, kClearNotKeptText);
  return std::nullopt;
}

}  // namespace

std::string position_list_text(const std::vector<std::uint32_t>& positions) {
  std::string out;
  for (std::size_t i = 0; i < positions.size() && i < kPositionsShown; ++i) {
    if (i) out += "、";
    out += std::to_string(positions[i]);
  }
  if (positions.size() > kPositionsShown) out += fmt::format(kPositionsMoreTemplate, positions.size());
  return out;
}

ItemOutcome run_clear_item(db::Db& db, std::int64_t, std::string_view device_key, std::uint32_t user_no) {
  PositionState checked;
  {
    // The database must not have given the position a card again since the job was made.
    auto tx = db::Tx::immediate(db);
    if (!tx) return outcome(ApplyItemState::failed, kClearCheckText);
    auto position = read_position(db, device_key, user_no);
    if (!position) return outcome(ApplyItemState::failed, kClearCheckText);
    if (position->card != 0) return outcome(ApplyItemState::skipped, kClearCardSetText);
    checked = std::move(*position);
  }
  auto device = find_live_device(db, device_key);
  if (!device) return outcome(ApplyItemState::skipped, kClearDeviceGoneText);
  if (user_no < 1 || user_no > kLastPosition) return outcome(ApplyItemState::failed, kClearPositionText);
  const auto position = static_cast<std::uint16_t>(user_no);
  const bool h_series = devices::device_model(db, device_key) == "H";

  auto empty = verify_slot_cleared(h_series, device->address, device->node, position);
  if (!empty) return outcome(ApplyItemState::review, kClearReadFailedText);
  const bool was_empty = *empty;
  if (!was_empty && !clear_and_verify_slot(h_series, device->address, device->node, position))
    return outcome(ApplyItemState::review, kClearUnprovenText);
  ORVI_CRASH_POINT("apply.clear_proven");
  if (auto failed = record_proven_clear(db, device_key, user_no, checked)) return *failed;
  if (was_empty) return {ApplyItemState::verified, std::string(kEqualBeforeText) + std::string(kClearAlreadyEmptySuffix)};
  return outcome(ApplyItemState::verified, kClearDoneText);
}

base::Outcome<ItemOutcome> run_purge_item(db::Db& db, std::int64_t item_id, std::string_view device_key,
                                          std::uint32_t first_position) {
  auto range = db.query_rows("SELECT lift_to FROM apply_items WHERE id=?1", item_id);
  if (!range) return db::refused(range.error());
  auto device = find_live_device(db, device_key);
  if (!device) return outcome(ApplyItemState::skipped, kPurgeDeviceGoneText);
  const std::uint32_t first = std::max<std::uint32_t>(first_position, 1);
  std::int64_t last_wanted = first;
  if (!range->empty() && !(*range)[0][0].is_null()) last_wanted = (*range)[0][0].i;
  const std::int64_t last_capped = std::min<std::int64_t>(last_wanted, kLastPosition);
  if (last_capped < static_cast<std::int64_t>(first)) return outcome(ApplyItemState::skipped, kPurgeRangeText);
  const auto last = static_cast<std::uint32_t>(last_capped);
  const bool h_series = devices::device_model(db, device_key) == "H";

  std::vector<std::uint32_t> occupied;
  std::optional<std::uint32_t> shown;
  for (std::uint32_t at = first; at <= last;) {
    if (!shown || at >= *shown + kProgressStep) shown = at;
    if (!report_item_progress(db, item_id, fmt::format(kPurgeReadingTemplate, *shown, last)))
      return outcome(ApplyItemState::cancelled, fmt::format(kPurgeStoppedReadingTemplate, at));
    const std::uint32_t left = last - at + 1;
    const auto pos = static_cast<std::uint16_t>(at);
    if (!h_series) {
      const std::uint32_t count = std::min(kPurgeChunkE, left);
      auto records = protocol::read_person_records(device->address, device->node, pos, count);
      if (!records || records->size() != count)
        return outcome(ApplyItemState::failed, fmt::format(kPurgeReadFailedTemplate, at));
      for (std::uint32_t k = 0; k < count; ++k) {
        if (occupied_e((*records)[k])) occupied.push_back(at + k);
      }
      at += count;
      continue;
    }
    const std::uint32_t count = std::min(kPurgeChunkH, left);
    auto records = protocol::read_device_users(device->address, device->node, pos, count);
    if (records && records->size() == count) {
      for (std::uint32_t k = 0; k < count; ++k) {
        if (occupied_h((*records)[k])) occupied.push_back(at + k);
      }
      at += count;
      continue;
    }
    auto one = protocol::read_device_user(device->address, device->node, pos);
    if (!one) return outcome(ApplyItemState::failed, fmt::format(kPurgeReadOneFailedTemplate, at));
    if (occupied_h(*one)) occupied.push_back(at);
    at += 1;
  }

  auto known = db.query_rows("SELECT user_no FROM users WHERE user_no BETWEEN ?1 AND ?2", first, last);
  if (!known) return outcome(ApplyItemState::failed, kPurgePeopleFailedText);
  std::set<std::int64_t> in_database;
  for (const auto& row : *known) in_database.insert(row[0].i);
  std::vector<std::uint32_t> to_empty;
  for (std::uint32_t p : occupied) {
    if (!in_database.contains(p)) to_empty.push_back(p);
  }
  if (to_empty.empty())
    return ItemOutcome{ApplyItemState::verified, std::string(kEqualBeforeText) + fmt::format(kPurgeNoneTemplate, first, last)};

  std::vector<std::uint32_t> cleared, failed;
  const std::size_t n = to_empty.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!report_item_progress(db, item_id, fmt::format(kPurgeClearingTemplate, i + 1, n))) {
      if (cleared.empty() && failed.empty()) return outcome(ApplyItemState::cancelled, kPurgeStoppedNothingText);
      std::string text = fmt::format(kPurgeStoppedTemplate, cleared.size());
      if (!failed.empty()) text += fmt::format(kPurgeStoppedFailedTemplate, failed.size());
      return ItemOutcome{ApplyItemState::cancelled, text};
    }
    const bool ok = clear_and_verify_slot(h_series, device->address, device->node, static_cast<std::uint16_t>(to_empty[i]));
    (ok ? cleared : failed).push_back(to_empty[i]);
  }
  if (failed.empty()) return ItemOutcome{ApplyItemState::verified, fmt::format(kPurgeDoneTemplate, n, position_list_text(cleared))};
  std::string text = fmt::format(kPurgeFailedTemplate, n, position_list_text(failed));
  if (!cleared.empty()) text += fmt::format(kPurgeFailedClearedTemplate, position_list_text(cleared));
  text += kPurgeFailedAdvice;
  return ItemOutcome{ApplyItemState::failed, text};
}

}  // namespace jobs
