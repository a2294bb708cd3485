// What a member's or visitor's share link shows: the pass found by its link token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace members {

struct ShareRecord {
  std::string title;
  std::string detail;
  std::uint32_t card_code = 0;       // the pass's card, shown as its QR card text
  std::optional<std::string> doors;  // the doors the pass opens; none or empty when not known
};

}  // namespace members
