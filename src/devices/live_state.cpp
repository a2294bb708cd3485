#include "devices/live_state.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "platform/clock.h"

namespace devices {
namespace {

std::mutex hold_mutex;
std::map<std::string, DoorHoldState>& hold_map() {
  static std::map<std::string, DoorHoldState> states;
  return states;
}

}  // namespace

std::optional<std::int64_t> device_clock_drift(const protocol::ClockRecord& record) {
  auto device = protocol::parse_device_time(record);
  if (!device) return std::nullopt;
  const platform::WallTime now = platform::wall_now();
  const platform::LocalTime local = platform::to_local(now);
  const auto fraction = now - platform::from_local(local);
  const std::chrono::sys_days host_day{std::chrono::year{local.year} / local.month / local.day};
  const auto host = host_day + std::chrono::hours(local.hour) + std::chrono::minutes(local.minute) +
                    std::chrono::seconds(local.second) + fraction;
  const auto machine = std::chrono::sys_days(device->date) + std::chrono::seconds(device->seconds_of_day);
  return std::chrono::duration_cast<std::chrono::seconds>(machine - host).count();
}

void record_door_hold_state(std::string_view device_key, bool held_open) {
  const platform::LocalTime t = platform::local_now();
  std::string at = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::lock_guard lock(hold_mutex);
  hold_map()[std::string(device_key)] = DoorHoldState{held_open, std::move(at)};
}

std::map<std::string, DoorHoldState> door_hold_states() {
  std::lock_guard lock(hold_mutex);
  return hold_map();
}

}  // namespace devices
