// The branch host's side of a relayed card-machine exchange: one "x" request from the head
// office read and checked, run against a card machine on this LAN, answered with one "r" reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/json.h"
#include "platform/wake_signal.h"
#include "protocol/transport.h"

namespace remote {

inline constexpr std::size_t kMaxRelaysInFlight = 64;
inline constexpr std::uint64_t kLongestRelayMs = 30000;
inline constexpr std::string_view kTooManyRelaysText = "分店主機同時處理的請求太多";

struct RelayRequest {
  std::uint64_t id = 0;
  std::string addr;  // the canonical socket address text
  std::string packet;
  protocol::Timeout timeout{};
  protocol::ReplyEnd until;
};

// The request, or the reply that refuses it at once (`sent` false, "invalid_input").
std::variant<RelayRequest, base::json::Value> read_relay_request(const base::json::Value& message);

// The "r" reply of an exchange's outcome.
base::json::Value encode_relay_reply(std::uint64_t id, const base::IoResult<protocol::TransportReply>& result);
// A reply for a request that was never written.
base::json::Value unsent_relay_reply(std::uint64_t id, std::string_view kind, std::string_view msg);

// Replies finished by the workers of one link, waiting for the link to send them. Once closed
// (the link ended) later replies are dropped. A waiting reply also makes `wake_fd` readable, so
// the link, which waits on its socket, sends it at once rather than after its read limit.
class RelayReplies {
 public:
  void put(std::string reply);
  std::deque<std::string> take_all();
  void close();
  int wake_fd() const { return wake_.pollable(); }

 private:
  std::mutex m_;
  std::deque<std::string> items_;
  bool closed_ = false;
  platform::WakeSignal wake_;
};

struct RelayShared {
  RelayReplies replies;
  std::atomic<std::size_t> in_flight{0};
};

// Starts a worker for the request unless 64 are already running; the refusal is the reply to send.
std::optional<base::json::Value> start_relay(RelayRequest request, const std::shared_ptr<RelayShared>& shared);

// One request to its end: the exchange, then the count taken back, then the reply handed over.
void relay_worker(const RelayRequest& request, RelayShared& shared);

}  // namespace remote
