#include "server/head_waiter.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "router/request_reader.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

struct Waiting {
  std::string bytes;
  Clock::time_point deadline;
  // Once the head is in and announces a body small enough to wait for here: the whole request's
  // size, and when its body began.
  std::size_t whole = 0;
  std::size_t head_size = 0;
  Clock::time_point body_start;
};

// Just past the blank line that ends a head (the reader takes bare LF line ends too), or npos.
std::size_t head_end(const std::string& b) {
  const std::size_t crlf = b.find("\n\r\n");
  const std::size_t lf = b.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
  return std::min(crlf == std::string::npos ? std::string::npos : crlf + 3,
                  lf == std::string::npos ? std::string::npos : lf + 2);
}

bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

// The body length a head announces when it is the only framing and nothing waits for our word
// first (Expect); none otherwise, and the request reader decides as it always has.
std::optional<std::size_t> announced_body(std::string_view head) {
  std::optional<std::size_t> length;
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t next = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (starts_with_name(line, "transfer-encoding") || starts_with_name(line, "expect")) return std::nullopt;
    if (starts_with_name(line, "content-length")) {
      if (length) return std::nullopt;
      std::string_view v = line.substr(15);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      if (v.empty() || v.size() > 9) return std::nullopt;
      std::size_t n = 0;
      for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      length = n;
    }
    at = next;
  }
  return length;
}

// The body's deadline as the request reader keeps it: a grace, then each byte earns its share of
// a second at the minimum rate.
Clock::time_point body_deadline(const Waiting& w) {
  const std::size_t got = w.bytes.size() - w.head_size;
  return w.body_start + router::kBodyGrace +
         std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1) * got) / router::kMinBodyRate;
}

// Reads what has arrived without waiting. True when the connection is to be passed on: its head
// (and the small body it announces) is in, it ended or failed, or it sent more than is kept here;
// false when more is to come.
bool read_available(int fd, Waiting& w) {
  char buf[4096];
  for (;;) {
    const std::size_t room = kMaxWaitedHead - w.bytes.size();
    const ssize_t n = recv(fd, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;  // the end, or an error: the request reader meets it as it would have
    w.bytes.append(buf, static_cast<std::size_t>(n));
    if (w.whole == 0) {
      const std::size_t end = head_end(w.bytes);
      if (end == std::string::npos) {
        if (w.bytes.size() >= kMaxWaitedHead) return true;
        continue;
      }
      // A small body waits here too, so that a client sending its body slowly holds no slot.
      const auto body = announced_body(std::string_view(w.bytes).substr(0, end));
      if (!body || *body == 0 || end + *body > kMaxWaitedHead) return true;
      w.whole = end + *body;
      w.head_size = end;
      w.body_start = platform::steady_now();
    }
    if (w.bytes.size() >= w.whole) return true;
    w.deadline = body_deadline(w);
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
  return http::PlainStream::read(buf, n);
}

struct HeadWaiter::State {
  Ready ready;
  std::chrono::milliseconds limit;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> count{0};
  std::mutex mu;  // guards `adds`
  std::vector<std::pair<int, Waiting>> adds;
  std::unordered_map<int, Waiting> waiting;  // the waiter thread's own
  std::thread thread;

  void pass_on(int fd) {
    auto it = waiting.find(fd);
    std::string bytes = std::move(it->second.bytes);
    waiting.erase(it);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    count.fetch_sub(1);
    ready(fd, std::move(bytes));
  }
  void drop(int fd) {
    waiting.erase(fd);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    count.fetch_sub(1);
  }
  void take_adds() {
    std::vector<std::pair<int, Waiting>> fresh;
    {
      std::lock_guard lock(mu);
      fresh.swap(adds);
    }
    for (auto& [fd, w] : fresh) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      waiting.emplace(fd, std::move(w));
      if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) drop(fd);
    }
  }
  void read_from(int fd) {
    if (read_available(fd, waiting.at(fd))) pass_on(fd);
  }
  int wait_ms() const {
    auto nearest = Clock::time_point::max();
    for (const auto& [fd, w] : waiting) nearest = std::min(nearest, w.deadline);
    if (nearest == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - platform::steady_now()).count();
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
      const auto now = platform::steady_now();
      std::vector<int> late;
      for (const auto& [fd, w] : waiting)
        if (w.deadline <= now) late.push_back(fd);
      for (int fd : late) drop(fd);  // no head by its deadline: closed without an answer, as before
    }
  }
};

HeadWaiter::HeadWaiter(Ready ready, std::chrono::milliseconds deadline) : state_(std::make_unique<State>()) {
  state_->ready = std::move(ready);
  state_->limit = deadline;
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
  for (auto& [fd, t] : state_->adds) close(fd);
  close(state_->wake_fd);
  close(state_->epoll_fd);
}

HeadWaiter::Added HeadWaiter::add(int fd, std::string& early) {
  if (state_->count.fetch_add(1) >= kMaxWaitingHeads) {
    state_->count.fetch_sub(1);
    return Added::full;
  }
  Waiting w{{}, platform::steady_now() + state_->limit};
  if (read_available(fd, w)) {
    state_->count.fetch_sub(1);
    early = std::move(w.bytes);
    return Added::ready;
  }
  {
    std::lock_guard lock(state_->mu);
    state_->adds.emplace_back(fd, std::move(w));
  }
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
  return Added::waiting;
}

std::size_t HeadWaiter::waiting() const { return state_->count.load(); }

}  // namespace server
