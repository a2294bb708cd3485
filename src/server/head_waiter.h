// Connections of the local console port whose request head has not all arrived wait here, all
// on one thread and without a connection slot, and so do those whose body is still coming when
// it is the body of a route served before the session gate (sign-in, first setup, password
// reset), or a small one (the whole request within kMaxWaitedHead): a client that sends slowly
// costs a socket and a small buffer, never one of the slots that requests are served in.
//
// Each read waits at most the router's per-read time-out and the head its whole-head deadline;
// a head whose line or block passes the reader's limits goes on at once, to be refused there.
// No address keeps more than kMaxWaitingPerAddress waiting, and a newcomer is always taken in:
// when its address, or the waiter, is full, the longest-waiting connection of its address (or of
// the address that holds the most) is closed instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/streams.h"

namespace server {

// How many connections may wait for their head at once, in all and from one client address.
inline constexpr std::size_t kMaxWaitingHeads = 1024;
inline constexpr std::size_t kMaxWaitingPerAddress = 128;
// Under a low limit of open descriptors, fewer wait: what the limit leaves after the descriptors
// kept for everything else (connections being served, each with a socket and a file; the
// database's pooled connections, with their files; the drainer's; the listeners, logs, card
// machines and the rest of the process), so that accepting never runs out; never fewer than
// kMinWaitingHeads.
inline constexpr std::size_t kMinWaitingHeads = 32;
std::size_t waiting_heads_for(std::uint64_t descriptor_limit);
// How many callers of `add` wait for a late head at once; the others leave it to the waiter at
// once, so that a crowd of silent connections holds no more of the accepting threads.
inline constexpr std::size_t kMostLingering = 4;
// Bytes kept of a request of a route behind the gate before it is passed on anyway.
inline constexpr std::size_t kMaxWaitedHead = 32 * 1024;

// A plain connection whose first bytes were already read: they are read again first.
class EarlyBytesStream : public net::PlainStream {
 public:
  EarlyBytesStream(int fd, std::string early) : net::PlainStream(fd), early_(std::move(early)) {}
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override;
  std::size_t read_ahead() const override { return early_.size() - taken_ + net::PlainStream::read_ahead(); }

 private:
  std::string early_;
  std::size_t taken_ = 0;
};

class HeadWaiter {
 public:
  // Gets each connection whose head (and the body waited for) is in, or that ended, or whose head
  // passed a limit, with what arrived so far. A connection silent for longer than `per_read`,
  // whose head is not in by `deadline`, or whose body falls behind the request reader's body
  // deadline, is closed without an answer.
  using Ready = std::function<void(int fd, std::string early)>;
  HeadWaiter(Ready ready, std::chrono::milliseconds deadline, std::chrono::milliseconds per_read,
             std::size_t most_waiting = kMaxWaitingHeads);
  ~HeadWaiter();  // closes the connections still waiting
  HeadWaiter(const HeadWaiter&) = delete;
  HeadWaiter& operator=(const HeadWaiter&) = delete;

  // What became of a socket given to `add`.
  enum class Added {
    waiting,  // it waits here and goes to `ready` later (or is closed)
    ready,    // its request (or its end) is in already: the caller serves it with the bytes read
  };
  // Takes the socket, first reading what has arrived, since most clients send their request
  // right after connecting: what is there at once, and what comes within `linger` (a client
  // that connected a moment before it sent) while fewer than kMostLingering callers wait so,
  // so that such a request goes on from the calling thread instead of through the waiter's.
  Added add(int fd, std::string& early, std::chrono::milliseconds linger = {});
  std::size_t waiting() const;
  // Callers of `add` waiting for a late head now.
  std::size_t lingering() const;
  // Accepting failed for want of descriptors: the longest waiting connection of the address that
  // holds the most is closed, soon, on the waiter's thread.
  void make_room();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace server
