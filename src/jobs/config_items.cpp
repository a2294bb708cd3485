#include "jobs/config_items.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "base/parse.h"
#include "devices/device_register.h"
#include "jobs/apply_executor.h"
#include "jobs/device_checks.h"
#include "jobs/item_states.h"
#include "timezones/retired_zones.h"
#include "lift/controller.h"
#include "protocol/device_clock.h"
#include "protocol/device_params.h"
#include "protocol/timezones_cmd.h"
#include "timezones/editor.h"
#include "timezones/content_fingerprints.h"

namespace jobs {
namespace {

using protocol::WriteCheck;

constexpr std::string_view kNotResentTail = "；未重送，請按「讀回核對」";
constexpr std::string_view kTimezonesKind = "timezones";
constexpr std::string_view kHolidaysKind = "holidays";
constexpr std::string_view kLiftKind = "lift";

constexpr std::string_view kClockReadFailedText = "寫入前讀取卡機時鐘失敗；未寫入";
constexpr std::string_view kClockEqualTemplate = "{}：卡機時鐘與電腦相差 {:+} 秒；本次未寫入";
constexpr std::string_view kClockHostRangeText = "未校時：主機時間超出卡機可表示範圍（2000～2099）";
constexpr std::string_view kClockVerifiedText = "已校時並讀回核對相符";
constexpr std::string_view kClockDiffersText = "校時後讀回與電腦時間不符；未自動重寫";
constexpr std::string_view kClockReviewTemplate = "校時{}{}";
constexpr std::string_view kClockTimeTemplate = "20{:02}-{:02}-{:02} {:02}:{:02}:{:02}";
constexpr std::int64_t kClockTolerance = 2;

constexpr std::string_view kZonesUnreadTemplate = "無法讀取電腦端時段：{}；未寫入";
constexpr std::string_view kZoneReadFailedTemplate = "時段 {} 寫入前讀取失敗；此筆與之後未寫入（已寫入並核對 {} 筆）";
constexpr std::string_view kZoneFailedTemplate = "時段 {} {}";
constexpr std::string_view kZoneReviewTemplate = "時段 {} {}{}";
constexpr std::string_view kZonesLeftOutTemplate = "；H 系列不支援時段 {}，未寫入";
constexpr std::string_view kZonesEqualTemplate = "{}：時段 {} 筆皆相符；本次未寫入{}";
constexpr std::string_view kZonesWrittenTemplate = "已寫入 {} 筆時段並讀回核對；{} 筆相符未寫入{}";

constexpr std::string_view kHolidaysUnreadTemplate = "無法讀取電腦端假日：{}；未寫入";
constexpr std::string_view kHolidayCapTemplate = "（12 個月內共 {} 天，卡機容量 {} 天，只寫最近的 {} 天）";
constexpr std::string_view kHolidayReadFailedText = "寫入前讀取假日表失敗；未寫入";
constexpr std::string_view kHolidaysEqualTemplate = "{}：假日 {} 筆相符；本次未寫入{}";
constexpr std::string_view kHolidaysWrittenTemplate = "已寫入假日 {} 筆並讀回核對{}";
constexpr std::string_view kHolidayCheckTemplate = "假日表{}{}";

constexpr std::string_view kLiftESeriesText = "E 系列電梯樓層尚未真機驗證，未寫入";
constexpr std::string_view kLiftPlanFailedTemplate = "無法計算樓層：{}；未寫入";
constexpr std::string_view kLiftProgressTemplate = "寫入樓層 {}%（第 {}／{} 位）";
constexpr std::string_view kLiftReadFailedTemplate = "讀取第 {}～{} 位樓層失敗；這段起未寫入（已寫 {} 段）";
constexpr std::string_view kLiftCheckTemplate = "第 {}～{} 位樓層{}（已寫 {} 段）";
constexpr std::string_view kLiftRecordFailedTemplate = "樓層已核對，但電腦端紀錄失敗：{}";
constexpr std::string_view kLiftRangeScopeTemplate = "用戶 {}～{}，";
constexpr std::string_view kLiftOneScopeTemplate = "用戶 {}，";
constexpr std::string_view kLiftManyScopeTemplate = "{} 位用戶，";
constexpr std::string_view kLiftUnchangedTemplate = "沒有變更：{}樓層 {} 位相符（讀 {} 段）；本次未寫入";
constexpr std::string_view kLiftWrittenTemplate = "{}樓層 {} 位：讀 {} 段、寫入 {} 段，讀回核對相符";

ItemOutcome outcome(ApplyItemState state, std::string message) { return {state, std::move(message)}; }

void note_clock(db::Db& db, std::string_view device_key, const protocol::ClockRecord& c) {
  const std::string text = fmt::format(kClockTimeTemplate, c[0], c[1], c[2], c[3], c[4], c[5]);
  (void)devices::record_device_clock(db, device_key, device_clock_offset(c), text);
}

ItemOutcome run_clock(db::Db& db, const ConfigItem& item, const devices::ActiveDevice& device) {
  auto before = protocol::read_device_clock(device.address, device.node);
  if (!before) return outcome(ApplyItemState::failed, std::string(kClockReadFailedText));
  if (auto offset = device_clock_offset(*before)) {
    note_clock(db, item.device_key, *before);
    if (*offset >= -kClockTolerance && *offset <= kClockTolerance)
      return outcome(ApplyItemState::verified, fmt::format(kClockEqualTemplate, kEqualBeforeText, *offset));
  }
  const protocol::ClockWrite write = protocol::write_device_clock_verified(device.address, device.node);
  if (write.host_out_of_range) return outcome(ApplyItemState::failed, std::string(kClockHostRangeText));
  if (write.read_back) note_clock(db, item.device_key, *write.read_back);
  switch (write.check) {
    case WriteCheck::Verified: return outcome(ApplyItemState::verified, std::string(kClockVerifiedText));
    case WriteCheck::Mismatch: return outcome(ApplyItemState::failed, std::string(kClockDiffersText));
    default:
      return outcome(ApplyItemState::review,
                     fmt::format(kClockReviewTemplate, protocol::write_check_text(write.check), kNotResentTail));
  }
}

ItemOutcome run_timezones(db::Db& db, const devices::ActiveDevice& device, const std::string& device_key, bool h) {
  if (auto refused = timezones::h_series_zone_limit(db, h)) return outcome(ApplyItemState::failed, std::move(*refused));
  auto zones = timezones::load_time_zones(db);
  if (!zones) return outcome(ApplyItemState::failed, fmt::format(kZonesUnreadTemplate, zones.error().display()));
  std::int64_t written = 0, equal = 0;
  std::string left_out;
  for (const timezones::Zone& zone : *zones) {
    if (h && zone.idx > timezones::kHLastZone) {
      if (!left_out.empty()) left_out += "、";
      left_out += std::to_string(zone.idx);
      continue;
    }
    auto same = zone_matches_device(device.address, device.node, h, zone.idx, zone);
    if (!same) return outcome(ApplyItemState::failed, fmt::format(kZoneReadFailedTemplate, zone.idx, written));
    if (*same) {
      ++equal;
      continue;
    }
    const protocol::DeviceZone record = device_zone_of(zone);
    WriteCheck check = WriteCheck::Mismatch;
    if (h) {
      auto sent = protocol::write_timezone_h(device.address, device.node, zone.idx, record);
      if (sent) check = *sent;
    } else {
      check = protocol::write_time_zone_verified(device.address, device.node, zone.idx, record);
    }
    if (check == WriteCheck::Verified) {
      ++written;
      continue;
    }
    if (check == WriteCheck::Mismatch)
      return outcome(ApplyItemState::failed, fmt::format(kZoneFailedTemplate, zone.idx, protocol::write_check_text(check)));
    return outcome(ApplyItemState::review,
                   fmt::format(kZoneReviewTemplate, zone.idx, protocol::write_check_text(check), kNotResentTail));
  }
  (void)record_config_applied(db, device_key, kTimezonesKind, timezones::time_zone_fingerprint(*zones));
  (void)timezones::release_retired_time_zones(db);
  const std::string note = left_out.empty() ? std::string() : fmt::format(kZonesLeftOutTemplate, left_out);
  if (written == 0) return outcome(ApplyItemState::verified, fmt::format(kZonesEqualTemplate, kEqualBeforeText, equal, note));
  return outcome(ApplyItemState::verified, fmt::format(kZonesWrittenTemplate, written, equal, note));
}

ItemOutcome run_holidays(db::Db& db, const devices::ActiveDevice& device, const std::string& device_key, bool h) {
  auto full = timezones::upcoming_holiday_dates(db);
  if (!full) return outcome(ApplyItemState::failed, fmt::format(kHolidaysUnreadTemplate, full.error().display()));
  auto cut = timezones::device_holiday_list(db);
  if (!cut) return outcome(ApplyItemState::failed, fmt::format(kHolidaysUnreadTemplate, cut.error().display()));
  const std::string fingerprint = timezones::holiday_fingerprint(*full);
  const std::string note = full->size() > timezones::kDeviceHolidayCap
                               ? fmt::format(kHolidayCapTemplate, full->size(), timezones::kDeviceHolidayCap,
                                             timezones::kDeviceHolidayCap)
                               : std::string();
  auto same = holidays_match_device(device.address, device.node, h, *cut);
  if (!same) return outcome(ApplyItemState::failed, std::string(kHolidayReadFailedText));
  if (*same) {
    (void)record_config_applied(db, device_key, kHolidaysKind, fingerprint);
    return outcome(ApplyItemState::verified, fmt::format(kHolidaysEqualTemplate, kEqualBeforeText, cut->size(), note));
  }
  auto sent = h ? protocol::write_holiday_table(device.address, device.node, *cut)
                : protocol::write_device_holidays(device.address, device.node, *cut);
  const WriteCheck check = sent ? *sent : WriteCheck::Mismatch;
  if (check == WriteCheck::Verified) {
    (void)record_config_applied(db, device_key, kHolidaysKind, fingerprint);
    return outcome(ApplyItemState::verified, fmt::format(kHolidaysWrittenTemplate, cut->size(), note));
  }
  if (check == WriteCheck::Mismatch)
    return outcome(ApplyItemState::failed, fmt::format(kHolidayCheckTemplate, protocol::write_check_text(check), ""));
  return outcome(ApplyItemState::review,
                 fmt::format(kHolidayCheckTemplate, protocol::write_check_text(check), kNotResentTail));
}

// The positions of a list item; pieces that are no numbers are passed over.
std::vector<std::uint32_t> listed_positions(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(text, ','))
    if (auto n = base::parse_u32(base::trim_space(piece))) out.push_back(*n);
  return out;
}

ItemOutcome run_lift(db::Db& db, const ConfigItem& item, const devices::ActiveDevice& device, bool h) {
  if (!h) return outcome(ApplyItemState::skipped, std::string(kLiftESeriesText));
  lift::LiftScope scope;
  std::string scope_text;
  if (item.user_no != 0) {
    if (item.lift_users) {
      scope.users = listed_positions(*item.lift_users);
      scope_text = scope.users->size() == 1 ? fmt::format(kLiftOneScopeTemplate, scope.users->front())
                                            : fmt::format(kLiftManyScopeTemplate, scope.users->size());
    } else if (item.lift_to) {
      const auto to = static_cast<std::uint32_t>(std::max<std::int64_t>(*item.lift_to, 0));
      scope.range = std::pair{item.user_no, to};
      scope_text = fmt::format(kLiftRangeScopeTemplate, item.user_no, to);
    }
  }
  auto plan = lift::lift_floor_plan(db, item.device_key, scope);
  if (!plan) return outcome(ApplyItemState::failed, fmt::format(kLiftPlanFailedTemplate, plan.error().display()));
  auto fingerprint = lift::lift_fingerprint(db, item.device_key);
  if (!fingerprint)
    return outcome(ApplyItemState::failed, fmt::format(kLiftPlanFailedTemplate, fingerprint.error().display()));

  const std::size_t planned = plan->size();
  const std::size_t n = planned == 0 ? 1 : planned;
  set_apply_item_message(db, item.id, fmt::format(kLiftProgressTemplate, 0, 0, n));
  std::int64_t reads = 0, writes = 0;
  std::size_t done = 0;
  for (const auto& [first, pairs] : lift::group_lift_blocks(*plan)) {
    const std::uint32_t last = first + lift::kBlockPositions - 1;
    const std::uint16_t address = lift::lift_block_address(first);
    auto bytes = protocol::read_device_eeprom(device.address, device.node, address, lift::kBlockBytes);
    if (!bytes || bytes->size() != lift::kBlockBytes)
      return outcome(ApplyItemState::failed, fmt::format(kLiftReadFailedTemplate, first, last, writes));
    ++reads;
    lift::LiftBlock read{};
    std::copy(bytes->begin(), bytes->end(), read.begin());
    const lift::LiftBlock wanted = lift::patch_lift_block(read, first, pairs);
    if (lift::lift_block_differs(read, wanted)) {
      auto sent = protocol::write_param_block_verified(device.address, device.node, address, wanted);
      const WriteCheck check = sent ? *sent : WriteCheck::Mismatch;
      if (check != WriteCheck::Verified)
        return outcome(check == WriteCheck::Mismatch ? ApplyItemState::failed : ApplyItemState::review,
                       fmt::format(kLiftCheckTemplate, first, last, protocol::write_check_text(check), writes));
      ++writes;
    }
    if (auto recorded = lift::record_lift_applied(db, item.device_key, pairs); !recorded)
      return outcome(ApplyItemState::review, fmt::format(kLiftRecordFailedTemplate, recorded.error().display()));
    done += pairs.size();
    set_apply_item_message(db, item.id, fmt::format(kLiftProgressTemplate, done * 100 / n, done, n));
  }
  if (item.user_no == 0) (void)record_config_applied(db, item.device_key, kLiftKind, *fingerprint);
  if (writes == 0)
    return outcome(ApplyItemState::verified, fmt::format(kLiftUnchangedTemplate, scope_text, planned, reads));
  return outcome(ApplyItemState::verified, fmt::format(kLiftWrittenTemplate, scope_text, planned, reads, writes));
}

}  // namespace

ItemOutcome run_config_item(db::Db& db, const ConfigItem& item, const devices::ActiveDevice& device, bool h_series) {
  switch (item.kind) {
    case ApplyItemKind::clock: return run_clock(db, item, device);
    case ApplyItemKind::timezones: return run_timezones(db, device, item.device_key, h_series);
    case ApplyItemKind::holidays: return run_holidays(db, device, item.device_key, h_series);
    case ApplyItemKind::lift: return run_lift(db, item, device, h_series);
    default: return outcome(ApplyItemState::skipped, std::string(kUnknownItemText));
  }
}

}  // namespace jobs
