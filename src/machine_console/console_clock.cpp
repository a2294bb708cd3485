#include "machine_console/console_clock.h"
#include "machine_console/console_helpers.h"

#include <fmt/format.h>

#include <chrono>

#include "devices/device_register.h"
#include "devices/live_state.h"
#include "platform/clock.h"
#include "protocol/device_clock.h"

namespace machine_console {
namespace {

constexpr std::string_view kPreviewExpired = "校時預覽已過期；請重新預覽，未傳送卡機命令";
constexpr std::string_view kHostOutOfRange = "未校時：主機時間超出卡機可表示範圍（2000～2099）";
constexpr std::string_view kDone = "校時為 {}{}：{}";
constexpr std::string_view kOldValue = "（原為 {}）";
constexpr std::string_view kOldUnknown = "（原值讀取失敗）";
constexpr std::int64_t kPreviewWindowSeconds = 120;

// The host's local date and time counted in seconds from 1970-01-01 00:00 as if it were UTC.
std::int64_t local_wall_seconds() {
  const platform::LocalTime t = platform::local_now();
  const std::chrono::sys_days day{std::chrono::year{t.year} / t.month / t.day};
  return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

}  // namespace

base::Outcome<base::Sentence> clock_sync_apply(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                               const ClockSync& request) {
  if (request.preview_at) {
    // Compared as bounds, so that a preview time near the ends of the number range cannot overflow.
    const std::int64_t now = local_wall_seconds();
    const std::int64_t at = *request.preview_at;
    if (at < now - kPreviewWindowSeconds || at > now + kPreviewWindowSeconds) {
      return base::refuse(base::RefusalKind::conflict, kPreviewExpired);
    }
  }
  const std::string_view key = request.device;
  auto device = devices::find_active_device(active, key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kNotActiveNotSent);

  const protocol::ClockWrite write = protocol::write_device_clock_verified(device->address, device->node);
  if (write.host_out_of_range) return base::refuse(base::RefusalKind::unavailable, kHostOutOfRange);
  if (write.read_back) {
    (void)devices::record_device_clock(db, key, devices::device_clock_drift(*write.read_back), protocol::clock_record_text(*write.read_back));
  }
  const std::string old = write.before ? fmt::format(kOldValue, protocol::clock_record_text(*write.before))
                                       : std::string(kOldUnknown);
  return base::Sentence{write.check == protocol::WriteCheck::Verified,
                        fmt::format(kDone, protocol::clock_record_text(*write.written), old,
                                protocol::write_check_text(write.check))};
}

}  // namespace machine_console
