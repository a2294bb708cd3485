/*
 * Splits the code into 16-bit halves: 65578 gives "1:00042".
 */
#include "db/card_code.h"

#include <fmt/format.h>

namespace db {

std::string card_code_text(std::uint32_t card_code) {
  return fmt::format("{}:{:05}", card_code >> 16, card_code & 0xFFFFu);
}

}  // namespace db
