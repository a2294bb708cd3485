// One clock synchronisation run: its row in `clock_sync_runs`, one thread per connection
// endpoint, and at each card machine either the start-up check or the verified write of the
// host time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connect.h"
#include "protocol/device_clock.h"

namespace scheduler {

inline constexpr std::string_view kHostClockLockedText =
    "主機系統時間異常（年份早於 2026），已鎖定禁止對卡機寫入校時";
inline constexpr std::string_view kRunDbUnavailableText = "資料庫無法開啟";
// A card machine this close to the host at start-up keeps its clock.
inline constexpr std::int64_t kStartupToleranceSeconds = 60;

struct ClockSyncOutcome {
  bool ok = false;
  std::string message;  // the device key, "：", then what happened
  std::string device_key;
  // The clock as last read (start-up check or read-back), with its drift from the host then.
  std::optional<protocol::ClockRecord> observed;
  std::optional<std::int64_t> drift;
};

// Claims the row of (slot, run date) and, when it was not claimed before, works every active
// card machine and stores the totals on the row. Returns after every endpoint thread ended.
void run_clock_sync(const db::Connect& connect, std::string_view slot, std::string_view run_date, bool startup);

// One endpoint's card machines, one after the other, in the order given. It never touches the
// database: the run records every observed clock in one transaction once all endpoints are done,
// so that endpoints working at the same time never wait for each other's writes.
std::vector<ClockSyncOutcome> clock_sync_endpoint_worker(const std::string& endpoint,
                                                         const std::vector<std::uint8_t>& nodes, bool startup);

}  // namespace scheduler
