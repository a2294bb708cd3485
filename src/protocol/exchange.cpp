/*
 * Sends one request to a card machine and judges the reply in layers: exchange_frame reports
 * transport failure, exchange_diagnosed adds the check for one whole valid frame, and
 * device_exchange_locked wraps that in the endpoint's lock. The first two expect the caller to
 * hold that lock already. The reply tests then recognise an acknowledgement or a refusal among the
 * bytes.
 */
#include "protocol/exchange.h"

#include <fmt/format.h>

#include "protocol/branch_link.h"
#include "protocol/device_session.h"

namespace protocol {
namespace {

constexpr const char* kBadReplyHeader = "控制器回應標頭無效";

constexpr std::string_view kWriteCheckTexts[] = {
    "寫入未取得 ACK，未讀回",
    "已寫入但讀回失敗，未能驗證；未自動重寫",
    "讀回與寫入不符；未自動重寫",
    "已讀回核對相符",
};

}  // namespace

base::IoResult<Bytes> exchange_frame(std::string_view endpoint, ByteView request) {
  auto reply = branch_tunnel_exchange(endpoint, request, kExchangeTimeout, ReplyEnd::standard());
  if (!reply) return std::unexpected(reply.error());
  // Bytes that arrived before a failure are passed on, so that the caller's frame check can judge
  // them.
  if (reply->end == TransportReply::End::Failed && reply->bytes.empty()) {
    base::IoError error = base::io_error(reply->kind, std::move(reply->message));
    error.line_failed = reply->line_failed;
    return std::unexpected(std::move(error));
  }
  return std::move(reply->bytes);
}

bool is_unanswered(const base::IoError& error) {
  using enum base::IoErrorKind;
  switch (error.kind) {
    case ConnectionRefused:
    case ConnectionReset:
    case ConnectionAborted:
    case NotConnected:
    case TimedOut:
    case BrokenPipe:
      return true;
    default:
      // exchange_diagnosed reports silence as invalid data, so the kind alone cannot show it. The
      // text must equal kNoResponseText exactly; a prefix added on the way would hide the silence.
      return error.message == kNoResponseText;
  }
}

base::IoResult<Bytes> exchange_diagnosed(std::string_view endpoint, ByteView request) {
  auto bytes = exchange_frame(endpoint, request);
  if (!bytes) return bytes;
  auto len = frame_length(*bytes);
  if (!len) {
    // No byte at all is a silent line; bytes that start no frame are an answer, if a wrong one.
    base::IoError error = base::invalid_data_error(std::string(bytes->empty() ? kNoResponseText : std::string_view(kBadReplyHeader)));
    error.line_failed = bytes->empty();
    return std::unexpected(std::move(error));
  }
  // Too many bytes fail here as well as too few: the reply has to be one frame and nothing more.
  if (*len != bytes->size()) {
    base::IoError error = base::io_error(base::IoErrorKind::UnexpectedEof, fmt::format("控制器回應不完整（{} bytes）", bytes->size()));
    error.line_failed = true;
    return std::unexpected(std::move(error));
  }
  if (auto frame = decode_frame(*bytes); !frame) return std::unexpected(frame_io_error(frame.error()));
  return bytes;
}

base::IoResult<Bytes> device_exchange_locked(std::string_view endpoint, ByteView request) {
  // Declared before the guard, so it is destroyed after the guard has released the mutex.
  auto lock = device_session(endpoint);
  std::lock_guard hold(*lock);
  return exchange_diagnosed(endpoint, request);
}

bool is_ack_reply(ByteView reply) {
  auto frame = decode_short_frame(reply);
  // An event with function code 4 shares the acknowledgement's code; its length tells it apart.
  return frame && frame->destination() == 0x00 && frame->code() == kReplyAck && !is_event_sized(*frame);
}

bool is_refusal_reply(ByteView reply) {
  auto frame = decode_short_frame(reply);
  return frame && frame->destination() == 0x00 && frame->code() == kReplyRefused && !is_event_sized(*frame);
}

std::string_view write_check_text(WriteCheck check) {
  // Indexes the table by enum value, so both must keep the same order; a value past 3 gives an
  // empty view.
  auto i = static_cast<std::size_t>(check);
  return i < std::size(kWriteCheckTexts) ? kWriteCheckTexts[i] : std::string_view{};
}

}  // namespace protocol
