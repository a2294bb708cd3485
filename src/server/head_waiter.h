// Connections whose request head has not all arrived wait here, all on one thread and without a
// connection slot, and so do those whose body is still coming when it is the body of a route
// served before the session gate (sign-in, first setup, password reset), or a small one (the
// whole request within kMaxWaitedHead): a client that sends slowly costs a socket and a small
// buffer, never one of the slots that requests are served in. The local console port, the remote
// port and the LAN HTTPS port (whose TLS handshakes are made here too) each have a waiter. A
// client whose body is waited for here and that asked to be told to send it ("Expect:
// 100-continue") is told so as soon as its head is in.
//
// Each read waits at most the router's per-read time-out and the head its whole-head deadline;
// a head whose line or block passes the reader's limits goes on at once, to be refused there.
// No address keeps more than its share (kMaxWaitingPerAddress) waiting, and a newcomer is always
// taken in: when its address, or the waiter, is full, the longest-waiting connection of its
// address (or of the address that holds the most) is closed instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/streams.h"

typedef struct ssl_ctx_st SSL_CTX;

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
// The LAN HTTPS port and the remote port each keep fewer waiting than the local console port:
// at most kMaxWaitingOnOtherPorts (a TLS handshake in progress holds its session's memory), and
// under a low descriptor limit half of what the local console port may.
inline constexpr std::size_t kMaxWaitingOnOtherPorts = 256;
std::size_t other_port_waiting_for(std::uint64_t descriptor_limit);
// How many callers of `add` wait for a late head at once; the others leave it to the waiter at
// once, so that a crowd of silent connections holds no more of the accepting threads.
inline constexpr std::size_t kMostLingering = 4;
// How many sockets may be handed to the waiter ahead of its thread, beyond what it keeps waiting:
// a caller of `add` past that waits (at most kMostAddWait) until the thread has taken them in
// and made room, so that a burst of connections cannot open more descriptors than the waiting
// limit leaves room for while the thread is behind.
inline constexpr std::size_t kMostAddsAhead = 64;
inline constexpr std::chrono::milliseconds kMostAddWait{1000};
// Bytes kept of a request of a route behind the gate before it is passed on anyway.
inline constexpr std::size_t kMaxWaitedHead = 32 * 1024;

// A plain connection whose first bytes were already read: they are read again first.
using EarlyBytesStream = net::WithEarlyBytes<net::PlainStream>;

// A connection the waiter hands on: its socket, what it sent so far, and on a TLS port the
// session its handshake made (none when it spoke plain HTTP there). Whoever takes it frees both.
struct WaitedConnection {
  int fd = -1;
  std::string early;
  SSL* tls = nullptr;
  bool late = false;  // silent for a read's time-out, or its head not in by the deadline
  std::chrono::steady_clock::time_point head_deadline;  // by when its head was to be in
};

// How a connection of another port than the local console's is waited for.
struct Arrival {
  std::function<void(WaitedConnection)> handoff;
  // A late connection goes on too, `late` set, instead of being closed without an answer.
  bool late_goes_on = false;
  // On a TLS port: a connection whose first byte opens a handshake makes it here, with this
  // configuration, and then sends its head through it; one that speaks plain HTTP stays plain.
  std::shared_ptr<SSL_CTX> tls;
};

class HeadWaiter {
 public:
  // Gets each connection whose head (and the body waited for) is in, or that ended, or whose head
  // passed a limit, with what arrived so far. A connection silent for longer than `per_read`,
  // whose head is not in by `deadline`, or whose body falls behind the request reader's body
  // deadline, is closed without an answer.
  using Ready = std::function<void(int fd, std::string early)>;
  HeadWaiter(Ready ready, std::chrono::milliseconds deadline, std::chrono::milliseconds per_read,
             std::size_t most_waiting = kMaxWaitingHeads, std::size_t per_address = kMaxWaitingPerAddress);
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
  // Takes the socket of another port, read only on the waiter's thread, and hands it to the
  // arrival's handoff from there. A TLS port's socket waits in non-blocking mode and goes on in
  // blocking mode again.
  void add(int fd, Arrival arrival);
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
