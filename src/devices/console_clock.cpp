/*
 * Checks a sync request, writes the host's time to the chosen machine and turns the outcome into a
 * reply. The preview's age and the device lookup are settled before the write, so a refusal from
 * either leaves the machine's clock untouched.
 */
#include "devices/console_clock.h"

#include <fmt/format.h>

#include <chrono>

#include "base/parse.h"
#include "devices/console_helpers.h"
#include "devices/device_register.h"
#include "platform/clock.h"
#include "protocol/device_clock.h"

namespace devices {
namespace {

constexpr std::string_view kPreviewInvalid = "校時預覽時間格式無效；未傳送卡機命令";
constexpr std::string_view kPreviewExpired = "校時預覽已過期；請重新預覽，未傳送卡機命令";
constexpr std::string_view kNotActive = "指定卡機不在目前設定內，未傳送";
constexpr std::string_view kHostOutOfRange = "未校時：主機時間超出卡機可表示範圍（2000～2099）";
constexpr std::string_view kDone = "校時為 {}{}：{}";
constexpr std::string_view kOldValue = "（原為 {}）";
constexpr std::string_view kOldUnknown = "（原值讀取失敗）";
constexpr std::int64_t kPreviewWindowSeconds = 120;

// The host's local date and time counted in seconds from 1970-01-01 00:00 as if it were UTC.
std::int64_t local_wall_seconds() {
  const platform::LocalTime t = platform::local_now();
  const std::chrono::sys_days day{std::chrono::year{t.year} / t.month / t.day};
  // For example, 1970-01-02 01:02:03 gives 86400 + 3600 + 120 + 3 = 90123.
  return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

}  // namespace

ConsoleReply clock_sync_apply(db::Db& db, const std::vector<ActiveDevice>& active, const ClockSyncForm& form) {
  if (form.preview_at) {
    auto at = base::parse_i64(*form.preview_at);
    if (!at) return reply_refused(kPreviewInvalid);
    // The preview's stamp must count local wall time as local_wall_seconds does; a true UTC stamp
    // from a host eight hours ahead would show a gap of 28800.
    const std::int64_t gap = local_wall_seconds() - *at;
    // A gap of 120 or -120 seconds still passes; 121 is too old, and -121 lies too far ahead.
    if (gap > kPreviewWindowSeconds || gap < -kPreviewWindowSeconds) return reply_refused(kPreviewExpired);
  }
  const std::string_view key = form.device;
  auto device = find_active_device(active, key);
  if (!device) return reply_refused(kNotActive);

  const protocol::ClockWrite write = protocol::write_device_clock_verified(device->address, device->node);
  if (write.host_out_of_range) return reply_refused(kHostOutOfRange);
  // Recorded whatever the check concluded, as long as a clock was read back; the result of
  // recording is dropped, so a failure there does not change the reply.
  if (write.read_back) {
    (void)record_device_clock(db, key, device_clock_drift(*write.read_back), protocol::clock_record_text(*write.read_back));
  }
  const std::string old = write.before ? fmt::format(kOldValue, protocol::clock_record_text(*write.before))
                                       : std::string(kOldUnknown);
  return reply_said(write.check == protocol::WriteCheck::Verified,
                    fmt::format(kDone, protocol::clock_record_text(*write.written), old,
                                protocol::write_check_text(write.check)));
}

}  // namespace devices
