// Names of card-machine events by function code. Other parts of the system classify events by
// these texts (a name starting with "允許" is a pass), so they are fixed.
#pragma once

#include <cstdint>
#include <string_view>

namespace event {

inline constexpr std::string_view kOtherEvent = "其他事件";

// The name of codes 0 to 59 from the fixed table; "其他事件" for every other value.
std::string_view event_name(std::int64_t func_code);

// As event_name, except that code 49 (power saver) is named by its sub-code.
std::string_view event_label(std::uint8_t func_code, std::uint8_t detail_code);

}  // namespace event
