// The standard exchange with a card machine: one request, one reply that must be exactly one
// valid frame, under the endpoint's lock. No retry here: one exchange is one request and one
// reply, and a write is never sent twice. Reads that may be repeated use `retry_read`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "protocol/branch_link.h"
#include "protocol/frame.h"
#include "base/io_error.h"
#include "protocol/transport.h"

namespace protocol {

// Time-out of a standard exchange, and of the model probe of the console and event collection.
inline constexpr Timeout kExchangeTimeout = std::chrono::seconds(3);
inline constexpr Timeout kProbeTimeout = std::chrono::milliseconds(1200);

// The failure of an exchange whose connection was made and whose reply never came: the address
// answers and the card machine is silent (switched off, or set to another station number). The
// text names other software as one guess among its causes; it is no sign of it.
inline constexpr std::string_view kNoResponseText =
    "連得上卡機，但沒有收到回應：可能有其他軟體（例如 701Server）正在連線這台卡機，或站號設定不對";

// Runs the transport entry with the std rule and kExchangeTimeout. Any end but `failed` gives the
// bytes (maybe empty or partial); `failed` with bytes gives the bytes; `failed` without bytes gives
// an error of the reply's kind and message. The caller holds the endpoint's lock.
base::IoResult<Bytes> exchange_frame(std::string_view endpoint, ByteView request);

// exchange_frame, then the reply must be exactly one valid frame (no bytes: the no-response text
// naming 701Server; no frame start: "控制器回應標頭無效"; wrong length: "控制器回應不完整（N bytes）";
// a bad frame: its FrameError text). Node, destination and reply code are the reader's to check.
// The caller holds the endpoint's lock.
base::IoResult<Bytes> exchange_diagnosed(std::string_view endpoint, ByteView request);

// exchange_diagnosed under the endpoint's lock, taken and released here.
base::IoResult<Bytes> device_exchange_locked(std::string_view endpoint, ByteView request);

// True when no reply came back at all: the no-response failure, or a connection that could not be
// made or was lost. A refusal or a damaged reply is an answer.
bool is_unanswered(const base::IoError& error);

// True when the bytes decode as a short frame with destination 0x00 and reply code 0x04. The
// source node is not checked.
bool is_ack_reply(ByteView reply);

// True when the bytes decode as a short frame with destination 0x00 and reply code 0x05: the card
// machine said it did not carry the request out. The source node is not checked.
bool is_refusal_reply(ByteView reply);

// The outcome of a write proven by reading back. Nothing is written again automatically.
enum class WriteCheck : std::uint8_t { NoAck = 0, ReadbackFailed = 1, Mismatch = 2, Verified = 3 };
std::string_view write_check_text(WriteCheck check);

// Reads of the device commands: up to 3 tries, with an 80 ms pause after every failed try (the
// last included); the last error when all fail. Only for reads, never for writes, and never again
// after an outcome that is not known (a branch exchange whose request may have reached the card
// machine: its text ends with kUnknownOutcomeText).
inline constexpr int kReadTries = 3;
inline constexpr auto kReadRetryPause = std::chrono::milliseconds(80);

template <class Attempt>
auto retry_read(Attempt&& attempt) -> decltype(attempt()) {
  for (int i = 1;; ++i) {
    auto result = attempt();
    if (result || result.error().message.ends_with(kUnknownOutcomeText)) return result;
    std::this_thread::sleep_for(kReadRetryPause);
    if (i == kReadTries) return result;
  }
}

}  // namespace protocol
