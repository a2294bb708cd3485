#include "server/head_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/net_address.h"
#include "base/strings.h"
#include "net/connection_drain.h"
#include "schema/open_pool.h"
#include "server/server.h"
#include "platform/clock.h"
#include "router/request_reader.h"
#include "router/route_table.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest head the reader takes: one empty line, the request line, the header block and the
// blank line that ends it.
constexpr std::size_t kMaxHead = 2 + router::kMaxLine + router::kMaxHeaderBytes + 2;

bool is_empty_line(std::string_view line) { return line == "\n" || line == "\r\n"; }

// Where a head stands as its bytes arrive, each byte looked at once, by the reader's rules: one
// empty line before the request line is skipped, and a line or the block is past its limit as
// soon as its bytes are.
struct HeadScan {
  std::size_t pos = 0;         // bytes looked at
  std::size_t line_start = 0;  // where the line being received starts
  std::optional<api::HttpRequest> start;  // method and target, once the request line is in
  std::size_t total = 0;       // header lines so far, with their line ends
  std::size_t end = 0;         // just past the blank line, once it came
  bool over = false;           // past a limit, or a malformed request line: the reader refuses it
};

void scan(HeadScan& s, std::string_view b) {
  while (s.end == 0 && !s.over) {
    const void* lf = std::memchr(b.data() + s.pos, '\n', b.size() - s.pos);
    if (!lf) break;
    const std::size_t next = static_cast<std::size_t>(static_cast<const char*>(lf) - b.data()) + 1;
    const std::string_view line = b.substr(s.line_start, next - s.line_start);
    const bool first = s.line_start == 0;
    s.pos = s.line_start = next;
    if (!s.start) {
      if (first && is_empty_line(line)) continue;
      if (line.size() <= router::kMaxLine) s.start = router::request_of_line(line);
      s.over = !s.start;
    } else if (is_empty_line(line)) {
      s.end = next;
    } else {
      s.over = line.size() > router::kMaxLine || s.total + line.size() > router::kMaxHeaderBytes;
      s.total += line.size();
    }
  }
  if (s.end != 0 || s.over) return;
  s.pos = b.size();
  // The line still coming: as far as the reader reads of it before it refuses.
  const std::size_t room =
      s.start ? std::max<std::size_t>(1, std::min(router::kMaxLine, router::kMaxHeaderBytes - s.total)) : router::kMaxLine;
  s.over = b.size() - s.line_start > room;
}

bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

// Calls `each` with every header line of `head`, its line end left off, until it returns false.
template <class Each>
void for_each_header_line(std::string_view head, Each each) {
  for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();) {
    const std::size_t next = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line)) return;
    at = next;
  }
}

// The body length a head announces when it is the only framing; none otherwise, and the request
// reader decides as it always has.
std::optional<std::size_t> announced_body(std::string_view head) {
  std::optional<std::size_t> length;
  bool framed_once = true;
  const auto unframed = [&] { return framed_once = false; };  // ends the walk
  for_each_header_line(head, [&](std::string_view line) {
    if (starts_with_name(line, "transfer-encoding")) return unframed();
    if (!starts_with_name(line, "content-length")) return true;
    if (length) return unframed();
    std::string_view v = line.substr(15);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty() || v.size() > 9) return unframed();
    std::size_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return unframed();
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    length = n;
    return true;
  });
  return framed_once ? length : std::nullopt;
}

// Whether the head asks to be told to send its body ("Expect: 100-continue").
bool asks_to_continue(std::string_view head) {
  bool asks = false;
  for_each_header_line(head, [&](std::string_view line) {
    if (!starts_with_name(line, "expect")) return true;
    asks = base::iequals_ascii(base::trim_ascii(line.substr(7)), "100-continue");
    return false;
  });
  return asks;
}

// How much body is taken in here after the head; none when the request goes on with its head.
// The body of a route served before the gate (what a stranger may send) is read here whole,
// within its cap; behind the gate only a small one that comes unasked, and a larger one, or one
// whose client waits to be told to send it, meets the gate first.
std::optional<std::size_t> body_waited_for(const api::HttpRequest& start, std::string_view head) {
  const auto body = announced_body(head);
  if (!body || *body == 0) return std::nullopt;
  if (router::served_before_gate(start)) {
    if (*body > router::row_limits(start).body_cap) return std::nullopt;
    return body;
  }
  if (head.size() + *body > kMaxWaitedHead || asks_to_continue(head)) return std::nullopt;
  return body;
}

// The client address a connection is counted under.
using AddressKey = std::pair<int, std::array<std::uint8_t, 16>>;

AddressKey address_of(int fd) {
  const auto peer = base::peer_address(fd);
  return peer ? AddressKey{peer->ip.family, peer->ip.bytes} : AddressKey{};
}

// Where a waiting connection of a TLS port stands: its first byte not seen yet, its handshake
// under way, or open (plain HTTP on that port, or a port without TLS, stays `none`).
enum class Tls { none, first_byte, handshake, open };
constexpr unsigned char kTlsHandshakeRecord = 0x16;

struct Waiting {
  std::string bytes;
  AddressKey from;
  std::uint64_t order = 0;  // arrival order: the longest waiting goes first when room is made
  Clock::time_point head_deadline, last_read, body_start;
  HeadScan head;
  std::size_t whole = 0;  // head and body, once the head is in and its body is waited for here
  // Another port's connection: where it goes, and what becomes of it late (else the waiter's own).
  std::function<void(WaitedConnection)> handoff;
  bool late_goes_on = false;
  std::shared_ptr<SSL_CTX> tls_config;
  Tls tls = Tls::none;
  SSL* ssl = nullptr;
  bool wants_write = false;  // the handshake waits for room to send
  bool write_armed = false;  // and the waiter watches for it
};

void free_tls(Waiting& w) {
  if (w.ssl) SSL_free(w.ssl);
  w.ssl = nullptr;
}

// The connection is closed without an answer at this time: silent for a read's time-out, its
// head late, or its body behind the reader's body deadline (a grace, then each byte earns its
// share of a second at the minimum rate).
Clock::time_point deadline_of(const Waiting& w, milliseconds per_read) {
  const auto silent = w.last_read + per_read;
  if (w.whole == 0) return std::min(w.head_deadline, silent);
  const auto got = static_cast<std::int64_t>(w.bytes.size() - w.head.end);
  const auto earned = Clock::duration(std::chrono::seconds(1)) * got / static_cast<std::int64_t>(router::kMinBodyRate);
  return std::min(silent, w.body_start + router::kBodyGrace + earned);
}

// What becomes of a waiting connection after a read.
enum class Step { wait, pass_on, drop };

// On a TLS port, before any of the head: whether a handshake opens the connection, and that
// handshake as far as its bytes have come. `pass_on` once the connection is open (or plain).
Step open_tls(int fd, Waiting& w) {
  if (w.tls == Tls::first_byte) {
    unsigned char first = 0;
    const ssize_t n = recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Step::wait;
    if (n <= 0) return Step::drop;  // gone before its first byte: nobody to answer
    if (first != kTlsHandshakeRecord) {
      w.tls = Tls::none;
      return Step::pass_on;
    }
    w.ssl = SSL_new(w.tls_config.get());
    if (!w.ssl || SSL_set_fd(w.ssl, fd) != 1) {
      ERR_clear_error();
      return Step::drop;
    }
    w.tls = Tls::handshake;
  }
  if (w.tls != Tls::handshake) return Step::pass_on;
  const auto before = BIO_number_read(SSL_get_rbio(w.ssl));
  const int r = SSL_accept(w.ssl);
  if (BIO_number_read(SSL_get_rbio(w.ssl)) != before) w.last_read = platform::steady_now();
  if (r == 1) {
    w.tls = Tls::open;
    w.wants_write = false;
    return Step::pass_on;
  }
  const int e = SSL_get_error(w.ssl, r);
  ERR_clear_error();
  w.wants_write = e == SSL_ERROR_WANT_WRITE;
  return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? Step::wait : Step::drop;
}

// Up to `want` bytes that have arrived, without waiting (through TLS on an open TLS connection):
// their number, 0 at the end or on a failure, or -1 with errno EAGAIN when none are there yet.
ssize_t receive(int fd, Waiting& w, char* buf, std::size_t want) {
  if (w.tls != Tls::open) {
    for (;;) {
      const ssize_t n = recv(fd, buf, want, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
      return n < 0 ? 0 : n;
    }
  }
  const auto before = BIO_number_read(SSL_get_rbio(w.ssl));
  const int n = SSL_read(w.ssl, buf, static_cast<int>(std::min<std::size_t>(want, INT_MAX)));
  if (n > 0) return n;
  const int e = SSL_get_error(w.ssl, n);
  ERR_clear_error();
  // Part of a record came: the connection is not silent.
  if (BIO_number_read(SSL_get_rbio(w.ssl)) != before) w.last_read = platform::steady_now();
  w.wants_write = e == SSL_ERROR_WANT_WRITE;
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    errno = EAGAIN;
    return -1;
  }
  return 0;
}

// Tells a client whose body is waited for here to send it; it sends it after a pause of its own
// if this is lost.
void invite_body(int fd, Waiting& w) {
  const std::string_view line = router::kContinueLine;
  if (w.tls == Tls::open) {
    (void)SSL_write(w.ssl, line.data(), static_cast<int>(line.size()));
    ERR_clear_error();
  } else {
    (void)send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

// Reads what has arrived without waiting: `pass_on` when its head (and the body waited for) is
// in, it ended or failed, or its head passed a limit; `wait` when more is to come; `drop` when a
// TLS port's connection never opened.
Step read_available(int fd, Waiting& w) {
  if (w.tls == Tls::first_byte || w.tls == Tls::handshake) {
    const Step opened = open_tls(fd, w);
    if (opened != Step::pass_on) return opened;
  }
  char buf[4096];
  for (;;) {
    const std::size_t keep = w.whole != 0 ? w.whole : kMaxHead;
    if (w.bytes.size() >= keep) return Step::pass_on;
    const ssize_t n = receive(fd, w, buf, std::min(keep - w.bytes.size(), sizeof buf));
    if (n < 0) return Step::wait;
    if (n == 0) return Step::pass_on;  // the end, or an error: the request reader meets it as it would have
    w.bytes.append(buf, static_cast<std::size_t>(n));
    w.last_read = platform::steady_now();
    if (w.whole != 0) continue;
    scan(w.head, w.bytes);
    if (w.head.over) return Step::pass_on;
    if (w.head.end == 0) continue;
    const std::string_view head = std::string_view(w.bytes).substr(0, w.head.end);
    const auto body = body_waited_for(*w.head.start, head);
    if (!body) return Step::pass_on;
    w.whole = w.head.end + *body;
    w.body_start = w.last_read;
    if (w.bytes.size() < w.whole && asks_to_continue(head)) invite_body(fd, w);
  }
}

// Whether the connection is to be passed on by `until`, reading as its bytes arrive.
bool comes_within(int fd, Waiting& w, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(until - platform::steady_now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (read_available(fd, w) != Step::wait) return true;
  }
}

}  // namespace

struct HeadWaiter::State {
  Ready ready;
  std::size_t most_waiting = kMaxWaitingHeads;
  std::size_t per_address = kMaxWaitingPerAddress;
  std::atomic<std::size_t> room_wanted{0};
  milliseconds limit;
  milliseconds per_read;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> count{0};
  std::atomic<std::size_t> lingering{0};  // callers of `add` waiting for a late head
  std::mutex mu;  // guards `adds`
  std::vector<std::pair<int, Waiting>> adds;
  std::condition_variable room;  // the thread took the adds in and made room

  // Counts the socket in once the waiter (with what is handed to it and not yet taken in) holds
  // fewer than it may keep plus kMostAddsAhead, or once kMostAddWait has passed.
  void hand_over(int fd, Waiting w) {
    {
      std::unique_lock lock(mu);
      room.wait_for(lock, kMostAddWait,
                    [&] { return stopping.load() || count.load() < most_waiting + kMostAddsAhead; });
      count.fetch_add(1);
      adds.emplace_back(fd, std::move(w));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
  // After the thread dropped what it keeps no room for: the callers waiting to hand over go on.
  void made_room() {
    { std::lock_guard lock(mu); }  // a caller between its check and its wait is waiting after this
    room.notify_all();
  }
  // The waiter thread's own: the connections, and each address's in arrival order.
  std::unordered_map<int, Waiting> waiting;
  std::map<AddressKey, std::set<std::pair<std::uint64_t, int>>> by_address;
  std::uint64_t next_order = 0;
  std::thread thread;

  Waiting forget(int fd) {
    auto it = waiting.find(fd);
    Waiting w = std::move(it->second);
    waiting.erase(it);
    auto mine = by_address.find(w.from);
    mine->second.erase({w.order, fd});
    if (mine->second.empty()) by_address.erase(mine);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    count.fetch_sub(1);
    return w;
  }
  // Whether the late head came by `until`, when there is room for one more caller to wait.
  bool lingered(int fd, Waiting& w, Clock::time_point until) {
    if (until <= platform::steady_now()) return false;
    const bool room = lingering.fetch_add(1) < kMostLingering;
    const bool in = room && comes_within(fd, w, until);
    lingering.fetch_sub(1);
    return in;
  }
  void pass_on(int fd, bool late = false) {
    Waiting w = forget(fd);
    if (!w.handoff) return ready(fd, std::move(w.bytes));
    if (w.tls_config) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    w.handoff(WaitedConnection{fd, std::move(w.bytes), std::exchange(w.ssl, nullptr), late, w.head_deadline});
  }
  void drop(int fd) {
    Waiting w = forget(fd);
    free_tls(w);
    close(fd);
  }
  // Past its address's share, an address's longest waiting go; with the waiter full, those of
  // the address holding the most.
  void shed(const std::set<AddressKey>& grown) {
    for (const AddressKey& from : grown)
      for (auto mine = by_address.find(from); mine != by_address.end() && mine->second.size() > per_address;
           mine = by_address.find(from))
        drop(mine->second.begin()->second);
    while (waiting.size() > most_waiting) drop_from_fullest();
  }
  void drop_from_fullest() {
    const auto most = std::max_element(by_address.begin(), by_address.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    drop(most->second.begin()->second);
  }
  // The new connections are read once more before room is made, so that a client whose request
  // has come meanwhile goes on however many others arrived with it.
  void take_adds() {
    std::vector<std::pair<int, Waiting>> fresh;
    {
      std::lock_guard lock(mu);
      fresh.swap(adds);
    }
    std::set<AddressKey> grown;
    for (auto& [fd, w] : fresh) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        free_tls(w);
        close(fd);
        count.fetch_sub(1);
        continue;
      }
      w.order = next_order++;
      by_address[w.from].emplace(w.order, fd);
      grown.insert(w.from);
      waiting.emplace(fd, std::move(w));
      read_from(fd);
    }
    shed(grown);
  }
  void read_from(int fd) {
    Waiting& w = waiting.at(fd);
    switch (read_available(fd, w)) {
      case Step::pass_on:
        return pass_on(fd);
      case Step::drop:
        return drop(fd);
      case Step::wait:
        break;
    }
    // A handshake that waits for room to send is woken by it, and by its peer's bytes after.
    if (w.wants_write == w.write_armed) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (w.wants_write ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev) == 0) w.write_armed = w.wants_write;
  }
  int wait_ms() const {
    auto nearest = Clock::time_point::max();
    for (const auto& [fd, w] : waiting) nearest = std::min(nearest, deadline_of(w, per_read));
    if (nearest == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<milliseconds>(nearest - platform::steady_now()).count();
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
  }
  void run() {
    std::vector<epoll_event> events(64);
    while (!stopping.load()) {
      const int n = epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), wait_ms());
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_fd) {
          std::uint64_t v;
          (void)!::read(wake_fd, &v, sizeof v);
          continue;
        }
        if (waiting.contains(fd)) read_from(fd);
      }
      take_adds();
      for (std::size_t n = room_wanted.exchange(0); n > 0 && !waiting.empty(); --n) drop_from_fullest();
      const auto now = platform::steady_now();
      std::vector<int> late;
      for (const auto& [fd, w] : waiting)
        if (deadline_of(w, per_read) <= now) late.push_back(fd);
      // Closed without an answer, as a read time-out is, unless its port answers it.
      for (int fd : late) waiting.at(fd).late_goes_on ? pass_on(fd, true) : drop(fd);
      made_room();
    }
  }
};

std::size_t waiting_heads_for(std::uint64_t descriptor_limit) {
  constexpr std::uint64_t kReserved = (MAX_LIVE_CONNECTIONS + MAX_REMOTE_CONNECTIONS) * 2 +
                                      schema::kPoolIdleConnections * 3 + net::kMaxDraining + 128;
  if (descriptor_limit <= kReserved + kMinWaitingHeads) return kMinWaitingHeads;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxWaitingHeads, descriptor_limit - kReserved));
}

std::size_t other_port_waiting_for(std::uint64_t descriptor_limit) {
  return std::min(kMaxWaitingOnOtherPorts, std::max(kMinWaitingHeads, waiting_heads_for(descriptor_limit) / 2));
}

HeadWaiter::HeadWaiter(Ready ready, milliseconds deadline, milliseconds per_read, std::size_t most_waiting,
                       std::size_t per_address)
    : state_(std::make_unique<State>()) {
  state_->ready = std::move(ready);
  state_->most_waiting = most_waiting;
  state_->per_address = per_address;
  state_->limit = deadline;
  state_->per_read = per_read;
  state_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = state_->wake_fd;
  epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->wake_fd, &ev);
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

HeadWaiter::~HeadWaiter() {
  state_->stopping = true;
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
  state_->thread.join();
  for (auto& [fd, w] : state_->waiting) {
    free_tls(w);
    close(fd);
  }
  for (auto& [fd, w] : state_->adds) {
    free_tls(w);
    close(fd);
  }
  close(state_->wake_fd);
  close(state_->epoll_fd);
}

HeadWaiter::Added HeadWaiter::add(int fd, std::string& early, milliseconds linger) {
  const auto now = platform::steady_now();
  Waiting w;
  w.head_deadline = now + state_->limit;
  w.last_read = now;
  if (read_available(fd, w) != Step::wait || state_->lingered(fd, w, now + linger)) {
    early = std::move(w.bytes);
    return Added::ready;
  }
  w.from = address_of(fd);
  state_->hand_over(fd, std::move(w));
  return Added::waiting;
}

void HeadWaiter::add(int fd, Arrival arrival) {
  const auto now = platform::steady_now();
  Waiting w;
  w.head_deadline = now + state_->limit;
  w.last_read = now;
  w.from = address_of(fd);
  w.handoff = std::move(arrival.handoff);
  w.late_goes_on = arrival.late_goes_on;
  if (arrival.tls) {
    w.tls_config = std::move(arrival.tls);
    w.tls = Tls::first_byte;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  state_->hand_over(fd, std::move(w));
}

std::size_t HeadWaiter::waiting() const { return state_->count.load(); }

std::size_t HeadWaiter::lingering() const { return state_->lingering.load(); }

void HeadWaiter::make_room() {
  state_->room_wanted.fetch_add(1);
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
}

}  // namespace server
