// Ending a connection whose answer went out before all of its request was read: our side is
// shut for writing, then what the client still sends is read and dropped for a moment, so that
// closing with unread bytes does not reset the connection and lose the answer on its way.
#pragma once

#include <chrono>
#include <cstddef>

namespace net {

using namespace std::chrono_literals;

// How long, and how much, is read and dropped after such an answer.
inline constexpr auto kDrainTime = 200ms;
inline constexpr std::size_t kDrainBytes = 64 * 1024;
// Connections drained in the background at once; past this a connection is closed undrained.
inline constexpr std::size_t kMaxDraining = 256;

// Drains on the drainer's own thread, so that the caller, and the connection slot it holds, is
// free at once: the socket stays open through a descriptor of the drainer's own until the drain
// ends, whenever the caller closes its descriptor, and closes then. Without a spare descriptor,
// or with kMaxDraining draining already, our side is only shut for writing.
void drain_in_background(int fd);

}  // namespace net
