/*
 * Sends one request to a branch over its live link and blocks until the reply, a timeout or the
 * end of the link. exchange_at_branch registers a waiter under a fresh id, sends the request as
 * JSON, and hands the answer to read_relay_reply, which separates a reply from a failure reported
 * by the branch. The waiter table belongs to the link and is touched here only under its mutex. An
 * entry must be in place before the frame leaves and is removed once the wait ends or the send
 * fails.
 */
#include "branch/branch_exchange.h"

#include <atomic>
#include <mutex>

#include "branch/link_messages.h"
#include "branch/live_links.h"
#include "branch/websocket.h"
#include "xlsx/base64.h"

namespace branch {
namespace {

using namespace std::chrono_literals;
using protocol::TransportReply;
namespace json = base::json;

constexpr auto kLongestAsk = 30s;
// The extra time lets the branch report its own timeout before this side gives up.
constexpr auto kOwnMargin = 5s;

// One atomic counter serves all links, so concurrent exchanges get different ids.
std::atomic<std::uint64_t> next_request_id{1};

base::IoError failure(base::IoErrorKind kind, std::string_view text) { return base::io_error(kind, std::string(text)); }

// The link brings a failure at the branch as its kind and text only: whether the branch's line
// failed is read from the words its transport writes for that (an operating-system error, an
// address that does not resolve, no or an incomplete reply).
bool line_failed_at_branch(std::string_view msg) {
  // The match is by substring, so these words must stay the same as those the branch's transport
  // writes.
  for (std::string_view mark : {"os error", "timed out", "回應不完整", "無法解析位址", "沒有收到回應"}) {
    if (msg.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<TransportReply::End> end_from_text(std::string_view text) {
  if (text == "done") return TransportReply::End::Done;
  if (text == "eof") return TransportReply::End::Eof;
  if (text == "timeout") return TransportReply::End::Timeout;
  if (text == "overflow") return TransportReply::End::Overflow;
  if (text == "failed") return TransportReply::End::Failed;
  return std::nullopt;
}

// Erasing an id that has already gone does nothing.
void forget(PendingReplies& pending, std::uint64_t id) {
  std::lock_guard lock(pending.m);
  pending.waiting.erase(id);
}

}  // namespace

ExchangeWait exchange_wait(protocol::Timeout timeout) {
  // A timeout of 45 s is sent as 30,000 ms with a wait of 35 s here; 2 s gives 2,000 ms and 7 s.
  if (timeout > kLongestAsk) return {30'000, kLongestAsk + kOwnMargin};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  // The field is unsigned, so a negative timeout is sent as 0 and does not wrap to a huge number.
  return {static_cast<std::uint32_t>(ms.count() < 0 ? 0 : ms.count()), ms + kOwnMargin};
}

base::IoResult<TransportReply> read_relay_reply(const json::Value& reply) {
  const json::Value* sent = reply.find("sent");
  // A missing or non-boolean "sent" counts as not sent, just like false.
  if (!sent || sent->kind != json::Value::Kind::Bool || !sent->boolean) {
    const std::string msg = text_member(reply, "msg").value_or("");
    base::IoError error =
        failure(relay_kind_from_name(text_member(reply, "kind").value_or("")), std::string(kHostSaysPrefix) + msg);
    // The test reads the branch's own words, without the prefix added for display.
    error.line_failed = line_failed_at_branch(msg);
    return std::unexpected(std::move(error));
  }
  auto bytes = xlsx::decode_base64_lenient(text_member(reply, "bytes").value_or(""));
  if (!bytes) return std::unexpected(failure(base::IoErrorKind::InvalidData, kUnreadableReplyText));
  auto end_text = text_member(reply, "end");
  auto end = end_text ? end_from_text(*end_text) : std::nullopt;
  // Without a known "end" the whole reply is refused, even if its bytes decoded well.
  if (!end) return std::unexpected(failure(base::IoErrorKind::InvalidData, kUnreadableReplyText));
  TransportReply out;
  out.bytes.assign(bytes->begin(), bytes->end());
  out.end = *end;
  // A failure after sending is still returned as a value, so the bytes received before it are kept
  // beside the message.
  if (*end == TransportReply::End::Failed) {
    out.message = text_member(reply, "msg").value_or("");
    out.kind = relay_kind_from_name(text_member(reply, "kind").value_or(""));
    out.line_failed = line_failed_at_branch(out.message);
  }
  return out;
}

base::IoResult<TransportReply> exchange_at_branch(const protocol::BranchAddress& where, protocol::ByteView request,
                                                  protocol::Timeout timeout, const protocol::ReplyEnd& end) {
  auto link = find_live_link(where.branch_id);
  if (!link) return std::unexpected(failure(base::IoErrorKind::NotConnected, protocol::kBranchOfflineText));
  const std::uint64_t id = next_request_id.fetch_add(1);
  // The table and this call share ownership, so the waiter outlives its removal from the table.
  auto waiter = std::make_shared<ReplyWaiter>();
  {
    std::lock_guard lock(link->pending->m);
    // Registering comes before sending; otherwise a quick reply could arrive with no waiter to
    // take it.
    link->pending->waiting.insert_or_assign(id, waiter);
  }
  const ExchangeWait wait = exchange_wait(timeout);
  // The request is arbitrary bytes, which a JSON string cannot hold directly, so it travels as
  // base64.
  const std::string frame(reinterpret_cast<const char*>(request.data()), request.size());
  const std::string message = json::dump(json::Object{{"t", "x"},
                                                      {"id", id},
                                                      {"addr", where.address},
                                                      {"pkt", xlsx::base64_encode(frame)},
                                                      {"ms", wait.ms},
                                                      {"until", protocol::reply_end_text(end)}});
  if (!send_link_frame(*link->writer, kOpText, message)) {
    forget(*link->pending, id);
    return std::unexpected(failure(base::IoErrorKind::ConnectionAborted, kWriteBrokeText));
  }
  json::Value reply;
  const auto outcome = waiter->wait_for(wait.wait, reply);
  // The entry goes before the outcome is examined, so all three outcomes leave the table without
  // it.
  forget(*link->pending, id);
  if (outcome == ReplyWaiter::Waited::TimedOut)
    return std::unexpected(failure(base::IoErrorKind::TimedOut, kNoReplyText));
  if (outcome == ReplyWaiter::Waited::Dropped)
    return std::unexpected(failure(base::IoErrorKind::ConnectionAborted, kLinkEndedText));
  return read_relay_reply(reply);
}

void install_branch_relay() {
  static std::once_flag once;
  std::call_once(once, [] { protocol::set_branch_relay(exchange_at_branch); });
}

}  // namespace branch
