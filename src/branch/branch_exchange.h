// Card-machine exchanges at a branch: one "x" request over the branch's live link, one "r"
// reply back. Every failure after the request may have left says so ("結果不明，不可自動重送");
// nothing here is ever re-sent.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/io_error.h"
#include "base/json.h"
#include "protocol/branch_link.h"
#include "protocol/transport.h"

namespace branch {

inline constexpr std::string_view kWriteBrokeText = "送往分店主機時連線中斷；結果不明，不可自動重送";
inline constexpr std::string_view kNoReplyText = "分店主機逾時沒有回覆；結果不明，不可自動重送";
inline constexpr std::string_view kLinkEndedText = "和分店主機的連線中斷；結果不明，不可自動重送";
inline constexpr std::string_view kUnreadableReplyText = "分店主機的回覆無法辨識；結果不明，不可自動重送";
inline constexpr std::string_view kHostSaysPrefix = "分店主機：";

// What the branch host is told to wait (`ms`, at most 30,000) and how long the head office
// waits itself (5 s more, at most 35 s).
struct ExchangeWait {
  std::uint32_t ms = 0;
  std::chrono::milliseconds wait{0};
};
ExchangeWait exchange_wait(protocol::Timeout timeout);

// The relay of protocol::branch_tunnel_exchange for branch endpoints.
base::IoResult<protocol::TransportReply> exchange_at_branch(const protocol::BranchAddress& where,
                                                            protocol::ByteView request, protocol::Timeout timeout,
                                                            const protocol::ReplyEnd& end);

// Reads one "r" message as the exchange's outcome.
base::IoResult<protocol::TransportReply> read_relay_reply(const base::json::Value& reply);

// Makes branch endpoints go over live links; done once, when the first link is accepted.
void install_branch_relay();

}  // namespace branch
