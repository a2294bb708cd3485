// The display form of a 32-bit card code, as printed on the cards and shown everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace db {

// High 16 bits in decimal, a colon, low 16 bits in decimal padded to five digits with zeros
// ("1:57920", "0:00042"). No special case for 0 or 4294967295.
std::string card_code_text(std::uint32_t card_code);

}  // namespace db
