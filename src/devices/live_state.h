// What the console learns from card machines that other folders read too: the drift of a clock
// record from the host's local time, and the held-open state of doors as last read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device_clock.h"

namespace devices {

// The card machine's clock minus the host's local time, whole seconds truncated toward zero;
// none when the record is no valid date and time.
std::optional<std::int64_t> device_clock_drift(const protocol::ClockRecord& record);

// The door routes remember each door's held-open state after reading it, for the held-door list.
struct DoorHoldState {
  bool held_open = false;
  std::string read_at;  // local "%Y-%m-%d %H:%M:%S"
};
void record_door_hold_state(std::string_view device_key, bool held_open);
std::map<std::string, DoorHoldState> door_hold_states();

}  // namespace devices
