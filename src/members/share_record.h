// What a member's share link shows: the pass found by its link token.
#pragma once

#include <cstdint>
#include <string>

namespace members {

struct MemberShareCard {
  std::string masked_name;
  std::string validity_text;
  std::uint32_t card_number = 0;  // shown as its card-reader QR text
  std::string group_name;         // empty when the member has no door group
};

}  // namespace members
