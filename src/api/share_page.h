// The public page of a share link: the pass's QR code to hold up at a card reader, or the text
// that the link can no longer be used, and its route.
#pragma once

#include <optional>
#include <string>

#include "api/context.h"
#include "members/share_record.h"

namespace api {

// The whole HTML document; the caller chooses the status (200 with a record, 404 without one,
// 429 when limited).
std::string share_link_page(const std::optional<members::MemberShareCard>& record);

// GET /q/<token>: a member's share page, limited per client and minute, dead while the members
// module is off.
RouteResult member_share_page_route(const HttpRequest& req, RequestContext& ctx);

}  // namespace api
