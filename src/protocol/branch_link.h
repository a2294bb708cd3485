// The transport entry of every device exchange, and the branch endpoints it recognises.
//
// An endpoint "b<branch id>/<address>" names card machines at a branch, reached through the
// branch's live link to this head office; every other endpoint goes to open_transport unchanged.
// The link itself belongs to the branch-link module, which installs its relay here when it runs;
// while no relay is installed no branch has a live link, so a branch endpoint fails at once with
// "分店主機目前沒有連線（分店離線）" (not-connected) and nothing is sent. Nothing is retried.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/transport.h"

namespace protocol {

// Also the relay's answer for a branch whose link is down.
inline constexpr std::string_view kBranchOfflineText = "分店主機目前沒有連線（分店離線）";
// The end of every failure text whose outcome at the card machine is not known; nothing that
// ended so is sent again automatically.
inline constexpr std::string_view kUnknownOutcomeText = "結果不明，不可自動重送";

struct BranchAddress {
  std::int64_t branch_id = 0;  // 1 or more
  std::string address;         // the address at the branch
  bool operator==(const BranchAddress&) const = default;
};

// "b" + branch id (a positive decimal, optionally signed) + "/" + the address at the branch, which
// may be empty (the branch host refuses that); none for any other text.
std::optional<BranchAddress> parse_branch_address(std::string_view endpoint);

// Carries one request to a branch and brings back the branch's TransportReply, or an IoError
// (not-connected when the branch has no live link; the link's own failure texts otherwise).
using BranchRelay = std::function<base::IoResult<TransportReply>(const BranchAddress& where, ByteView request,
                                                           Timeout timeout, const ReplyEnd& end)>;

// The branch-link module installs its relay (an empty function removes it).
void set_branch_relay(BranchRelay relay);

// The transport entry: a branch endpoint over its branch's link, any other to open_transport.
base::IoResult<TransportReply> branch_tunnel_exchange(std::string_view endpoint, ByteView request, Timeout timeout,
                                                const ReplyEnd& end);

}  // namespace protocol
