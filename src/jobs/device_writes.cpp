#include "jobs/device_writes.h"

#include <algorithm>

#include "timezones/config_token.h"
#include "devices/device_register.h"
#include "jobs/device_checks.h"
#include "protocol/timezones_cmd.h"
#include "timezones/editor.h"
#include "timezones/holidays.h"
#include "timezones/zones.h"

namespace jobs {
namespace {

constexpr std::string_view kStaleTokenText = "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令";
constexpr std::string_view kZoneNotStoredText = "找不到該時段，請先儲存";
constexpr std::string_view kNoTargetText = "指定卡機不在目前使用中的設備清單";
constexpr std::string_view kHZoneSkippedText = "H 系列只支援時段 1～11，未傳送";
constexpr std::string_view kHIndexSkippedText = "H 系列不支援此索引，未傳送";

bool is_h_series(db::Db& db, const devices::ActiveDevice& d) {
  return devices::device_model(db, devices::format_device_key(d)) == "H";
}

// Refused when the page's token no longer matches what is stored.
base::Outcome<void> check_token(db::Db& db, const WriteTarget& target) {
  if (!target.preview_token) return {};
  auto token = timezones::device_sync_config_token(db);
  if (!token) return db::refused(token.error());
  if (*token != *target.preview_token) return base::refuse(base::RefusalKind::conflict, kStaleTokenText);
  return {};
}

std::vector<devices::ActiveDevice> targets_of(const std::vector<devices::ActiveDevice>& active,
                                              const WriteTarget& target) {
  if (target.device.empty()) return active;
  std::vector<devices::ActiveDevice> out;
  for (const auto& d : active)
    if (devices::format_device_key(d) == target.device) out.push_back(d);
  return out;
}

WriteResult outcome(std::string device, std::uint8_t idx, const base::IoResult<protocol::WriteCheck>& check) {
  if (!check) return {std::move(device), idx, false, check.error().message};
  return {std::move(device), idx, *check == protocol::WriteCheck::Verified, std::string(protocol::write_check_text(*check))};
}

base::IoResult<protocol::WriteCheck> write_zone(bool h_series, const devices::ActiveDevice& d, const timezones::Zone& zone) {
  const protocol::DeviceZone sent = device_zone_of(zone);
  if (h_series) return protocol::write_timezone_h(d.address, d.node, zone.idx, sent);
  return protocol::write_time_zone_verified(d.address, d.node, zone.idx, sent);
}

}  // namespace

base::Outcome<std::vector<WriteResult>> write_zone_to_devices(
    db::Db& db, const std::vector<devices::ActiveDevice>& active, std::uint8_t idx, const WriteTarget& target) {
  timezones::Zone zone;
  {
    auto tx = db::Tx::deferred(db);  // one read of zones and holidays
    if (!tx) return db::refused(tx.error());
    if (auto fresh = check_token(db, target); !fresh) return std::unexpected(fresh.error());
    auto zones = timezones::load_time_zones(db);
    if (!zones) return db::refused(zones.error());
    auto it = std::find_if(zones->begin(), zones->end(), [&](const timezones::Zone& z) { return z.idx == idx; });
    if (it == zones->end()) return base::refuse(base::RefusalKind::not_found, kZoneNotStoredText);
    zone = *it;
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  const auto targets = targets_of(active, target);
  if (targets.empty()) return base::refuse(base::RefusalKind::not_found, kNoTargetText);
  std::vector<WriteResult> out;
  for (const auto& d : targets) {
    std::string key = devices::format_device_key(d);
    const bool h = is_h_series(db, d);
    if (h && idx > timezones::kHLastZone) {
      out.push_back({std::move(key), idx, false, std::string(kHZoneSkippedText)});
      continue;
    }
    out.push_back(outcome(std::move(key), idx, write_zone(h, d, zone)));
  }
  return out;
}

base::Outcome<std::vector<WriteResult>> write_zones_to_device(db::Db& db, const devices::ActiveDevice& device) {
  auto zones = timezones::load_time_zones(db);
  if (!zones) return db::refused(zones.error());
  const std::string key = devices::format_device_key(device);
  std::vector<WriteResult> out;
  for (const timezones::Zone& zone : *zones) {
    const bool h = is_h_series(db, device);  // looked up again for every zone
    if (h && zone.idx > timezones::kHLastZone) {
      out.push_back({key, zone.idx, false, std::string(kHIndexSkippedText)});
      continue;
    }
    out.push_back(outcome(key, zone.idx, write_zone(h, device, zone)));
  }
  return out;
}

base::Outcome<std::vector<WriteResult>> write_holidays_to_devices(
    db::Db& db, const std::vector<devices::ActiveDevice>& active, const WriteTarget& target) {
  std::vector<timezones::MonthDay> table;
  {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    if (auto fresh = check_token(db, target); !fresh) return std::unexpected(fresh.error());
    auto list = timezones::device_holiday_list(db);
    if (!list) return db::refused(list.error());
    table = std::move(*list);
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  const auto targets = targets_of(active, target);
  if (targets.empty()) return base::refuse(base::RefusalKind::not_found, kNoTargetText);
  std::vector<WriteResult> out;
  for (const auto& d : targets) {
    // An empty table is sent too: it is how a card machine's holidays are cleared.
    auto check = is_h_series(db, d) ? protocol::write_holiday_table(d.address, d.node, table)
                                    : protocol::write_device_holidays(d.address, d.node, table);
    out.push_back(outcome(devices::format_device_key(d), 0, check));
  }
  return out;
}

}  // namespace jobs
