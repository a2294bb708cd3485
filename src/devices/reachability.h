// Reachability of a network card machine through the system's ping program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace devices {

// The echo time in milliseconds, none for no answer, or the refusal text (an address that is no
// IP literal, or a ping program that cannot be started). Never for serial or branch endpoints:
// their callers refuse first.
base::Outcome<std::optional<std::uint32_t>> ping_echo_time(std::string_view address);

// The echo time read from the ping program's output: the first line holding "TTL=" is the reply
// line; its time is the number just before the first "ms" ("<1ms" reads as 0). None without one.
std::optional<std::uint32_t> parse_ping_output(std::string_view output);

// A card machine on a serial line that gave no valid answer.
inline constexpr std::string_view kSerialSilentText = "此站號沒有有效回應。請確認卡機供電、RS-485 接線與站號。";

}  // namespace devices
