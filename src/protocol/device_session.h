// One lock per connection endpoint, so that only one exchange at a time talks to the card
// machines behind a serial port, a TCP address or a branch endpoint.
//
// The key is the endpoint text exactly as given (no trimming, no case folding) and carries no
// node: every card machine on one line shares the lock. Entries are created on first use and live
// until the process ends. Hold the lock for a whole operation: a write with its read-back, a probe
// that asks two questions, a batch read. Locks of different endpoints are independent.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

namespace protocol {

using DeviceLock = std::shared_ptr<std::mutex>;

DeviceLock device_session(std::string_view endpoint);

}  // namespace protocol
