// Card-machine test verbs for option parameters, relay times, time zones, holidays, the clock and
// the fingerprint templates of a Fingerprint 9000 module. Writes are proven by reading back;
// passwords print masked and template bytes are never printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/dispatcher.h"
#include "protocol/device_clock.h"

namespace cli {

VerbResult get_params_verb(const Args& rest, Io& io);
VerbResult set_relay_verb(const Args& rest, Io& io);
VerbResult get_timezone_verb(const Args& rest, Io& io);
VerbResult get_holidays_verb(const Args& rest, Io& io);
VerbResult get_clock_verb(const Args& rest, Io& io);
VerbResult get_clock_info_verb(const Args& rest, Io& io);
VerbResult sync_clock_verb(const Args& rest, Io& io);
VerbResult get_fingerprint_count_verb(const Args& rest, Io& io);
VerbResult read_fingerprint_memory_verb(const Args& rest, Io& io);
VerbResult copy_fingerprint_memory_verb(const Args& rest, Io& io);
VerbResult compare_fingerprint_memory_verb(const Args& rest, Io& io);

// Seconds typed by a user as hundredths: rounded half away from zero, held to 0..65535.
std::uint16_t hundredths_of(double seconds);

// "（卡機時間無效）", or "（卡機比主機快 N 秒）"/"慢" with the difference truncated toward zero.
std::string clock_comparison_text(const protocol::ClockRecord& clock, std::chrono::system_clock::time_point host);

// Whether a clock read back after a write proves it: both valid, 0 to 5 s later, same weekday.
bool clock_write_holds(const protocol::ClockRecord& written, const protocol::ClockRecord& read_back);

}  // namespace cli
