// Connections of the local console port whose request head has not all arrived wait here, all
// on one thread and without a connection slot, and so do those whose small body (the whole
// request within kMaxWaitedHead) is still coming: a client that sends slowly costs a socket and a
// small buffer, never one of the slots that requests are served in.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/streams.h"

namespace server {

// How many connections may wait for their head at once; past it, a new one gets the busy answer.
inline constexpr std::size_t kMaxWaitingHeads = 1024;
// Bytes kept of a head before it is passed on anyway (the request reader refuses what is too big).
inline constexpr std::size_t kMaxWaitedHead = 32 * 1024;

// A plain connection whose first bytes were already read: they are read again first.
class EarlyBytesStream : public http::PlainStream {
 public:
  EarlyBytesStream(int fd, std::string early) : http::PlainStream(fd), early_(std::move(early)) {}
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override;

 private:
  std::string early_;
  std::size_t taken_ = 0;
};

class HeadWaiter {
 public:
  // Gets each connection whose head (and small body) is in, or that ended, or sent more than is
  // kept here, with what arrived so far. A connection whose head is not in by `deadline`, or whose
  // small body falls behind the request reader's body deadline, is closed without an answer.
  using Ready = std::function<void(int fd, std::string early)>;
  HeadWaiter(Ready ready, std::chrono::milliseconds deadline);
  ~HeadWaiter();  // closes the connections still waiting
  HeadWaiter(const HeadWaiter&) = delete;
  HeadWaiter& operator=(const HeadWaiter&) = delete;

  // What became of a socket given to `add`.
  enum class Added {
    waiting,  // it waits here and goes to `ready` later
    ready,    // its request (or its end) is in already: the caller serves it with the bytes read
    full,     // too many wait already: the socket is the caller's still
  };
  // Takes the socket, first reading what has arrived without waiting, since most clients send
  // their request right after connecting.
  Added add(int fd, std::string& early);
  std::size_t waiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace server
