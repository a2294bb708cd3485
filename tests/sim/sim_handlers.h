// The simulator's command families; each adds its handlers to the table.
#pragma once

#include <map>

#include "sim/sim.h"

namespace sim {

void add_param_handlers(std::map<std::uint8_t, Handler>& table);   // 0x12, 0x20, 0x21
void add_person_handlers(std::map<std::uint8_t, Handler>& table);  // 0x83, 0x87, 0x2E
void add_zone_handlers(std::map<std::uint8_t, Handler>& table);    // 0x2A, 0x2C
void add_event_handlers(std::map<std::uint8_t, Handler>& table);   // 0x25, 0x37
void add_biometric_handlers(std::map<std::uint8_t, Handler>& table);  // 0x8F fingerprint and face

inline std::uint16_t be16_at(const Bytes& d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

}  // namespace sim
