// The public page of a share link: the pass's QR code to hold up at a card reader, or the text
// that the link can no longer be used.
#pragma once

#include <optional>
#include <string>

#include "members/share_record.h"

namespace api {

// The whole HTML document; the caller chooses the status (200 with a record, 404 without one,
// 429 when limited).
std::string share_link_page(const std::optional<members::MemberShareCard>& record);

}  // namespace api
