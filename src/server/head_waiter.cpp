#include "server/head_waiter.h"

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
// reader decides as it always has. A client that sent Expect with a body waited for here is told
// to go on only once its request is admitted, after the body: it sends it after its own pause.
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

struct Waiting {
  std::string bytes;
  AddressKey from;
  std::uint64_t order = 0;  // arrival order: the longest waiting goes first when room is made
  Clock::time_point head_deadline, last_read, body_start;
  HeadScan head;
  std::size_t whole = 0;  // head and body, once the head is in and its body is waited for here
};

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

// Reads what has arrived without waiting. True when the connection is to be passed on: its head
// (and the body waited for) is in, it ended or failed, or its head passed a limit; false when
// more is to come.
bool read_available(int fd, Waiting& w) {
  char buf[4096];
  for (;;) {
    const std::size_t keep = w.whole != 0 ? w.whole : kMaxHead;
    if (w.bytes.size() >= keep) return true;
    const ssize_t n = recv(fd, buf, std::min(keep - w.bytes.size(), sizeof buf), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;  // the end, or an error: the request reader meets it as it would have
    w.bytes.append(buf, static_cast<std::size_t>(n));
    w.last_read = platform::steady_now();
    if (w.whole != 0) continue;
    scan(w.head, w.bytes);
    if (w.head.over) return true;
    if (w.head.end == 0) continue;
    const auto body = body_waited_for(*w.head.start, std::string_view(w.bytes).substr(0, w.head.end));
    if (!body) return true;
    w.whole = w.head.end + *body;
    w.body_start = w.last_read;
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
    if (read_available(fd, w)) return true;
  }
}

}  // namespace

std::expected<std::size_t, base::IoError> EarlyBytesStream::read(char* buf, std::size_t n) {
  if (taken_ < early_.size()) {
    const std::size_t k = std::min(n, early_.size() - taken_);
    std::memcpy(buf, early_.data() + taken_, k);
    taken_ += k;
    if (taken_ == early_.size()) std::string().swap(early_), taken_ = 0;
    return k;
  }
  return net::PlainStream::read(buf, n);
}

struct HeadWaiter::State {
  Ready ready;
  std::size_t most_waiting = kMaxWaitingHeads;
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
  void pass_on(int fd) { ready(fd, forget(fd).bytes); }
  void drop(int fd) {
    forget(fd);
    close(fd);
  }
  // Past its address's share, an address's longest waiting go; with the waiter full, those of
  // the address holding the most.
  void shed(const std::set<AddressKey>& grown) {
    for (const AddressKey& from : grown)
      for (auto mine = by_address.find(from); mine != by_address.end() && mine->second.size() > kMaxWaitingPerAddress;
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
    if (read_available(fd, waiting.at(fd))) pass_on(fd);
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
      for (int fd : late) drop(fd);  // closed without an answer, as a read time-out is
    }
  }
};

std::size_t waiting_heads_for(std::uint64_t descriptor_limit) {
  constexpr std::uint64_t kReserved = MAX_LIVE_CONNECTIONS * 2 + schema::kPoolIdleConnections * 3 + net::kMaxDraining + 128;
  if (descriptor_limit <= kReserved + kMinWaitingHeads) return kMinWaitingHeads;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxWaitingHeads, descriptor_limit - kReserved));
}

HeadWaiter::HeadWaiter(Ready ready, milliseconds deadline, milliseconds per_read, std::size_t most_waiting)
    : state_(std::make_unique<State>()) {
  state_->ready = std::move(ready);
  state_->most_waiting = most_waiting;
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
  for (auto& [fd, w] : state_->waiting) close(fd);
  for (auto& [fd, w] : state_->adds) close(fd);
  close(state_->wake_fd);
  close(state_->epoll_fd);
}

HeadWaiter::Added HeadWaiter::add(int fd, std::string& early, milliseconds linger) {
  const auto now = platform::steady_now();
  Waiting w;
  w.head_deadline = now + state_->limit;
  w.last_read = now;
  if (read_available(fd, w) || state_->lingered(fd, w, now + linger)) {
    early = std::move(w.bytes);
    return Added::ready;
  }
  w.from = address_of(fd);
  state_->count.fetch_add(1);
  {
    std::lock_guard lock(state_->mu);
    state_->adds.emplace_back(fd, std::move(w));
  }
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
  return Added::waiting;
}

std::size_t HeadWaiter::waiting() const { return state_->count.load(); }

std::size_t HeadWaiter::lingering() const { return state_->lingering.load(); }

void HeadWaiter::make_room() {
  state_->room_wanted.fetch_add(1);
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
}

}  // namespace server
