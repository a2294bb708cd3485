// Card-machine test verbs for the H series (AR-721H/727H): parameter memory, lift floors, person
// slots, one time zone and a self-test that writes test values, proves them and puts back what it
// found. PINs and passwords print masked.
#pragma once

#include <cstdint>
#include <string>

#include "cli/dispatcher.h"
#include "protocol/persons.h"

namespace cli {

VerbResult get_lift_h_verb(const Args& rest, Io& io);
VerbResult get_eeprom_h_verb(const Args& rest, Io& io);
VerbResult set_timezone_h_verb(const Args& rest, Io& io);
VerbResult get_user_h_verb(const Args& rest, Io& io);
VerbResult get_users_h_verb(const Args& rest, Io& io);
VerbResult clear_user_h_verb(const Args& rest, Io& io);
VerbResult h_selftest_verb(const Args& rest, Io& io);

// "FL1 FL3 FL32" for the set bits of a lift entry read as a little-endian word, "（無樓層）" for none.
std::string lift_floors_text(const std::uint8_t entry[4]);

// One H slot as printed, PIN masked.
std::string h_slot_line(std::uint16_t position, const protocol::DeviceUserH& slot);

}  // namespace cli
