#include "net/connection_drain.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads and drops what has arrived; false once the connection is done with (its end, an error,
// or kDrainBytes taken).
bool drop_available(int fd, std::size_t& drained) {
  char buf[8192];
  while (drained < kDrainBytes) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    drained += static_cast<std::size_t>(n);
  }
  return false;
}

struct Draining {
  Clock::time_point until;
  std::size_t drained = 0;
};

// One thread for every connection drained in the background; it lives to the process end.
class Drainer {
 public:
  Drainer() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    std::thread([this] { run(); }).detach();
  }

  // Takes `own` (a descriptor of the drainer's own); false when full, and `own` stays the caller's.
  bool add(int own) {
    if (count_.fetch_add(1) >= kMaxDraining) {
      count_.fetch_sub(1);
      return false;
    }
    {
      std::lock_guard lock(mu_);
      adds_.push_back(own);
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    return true;
  }

 private:
  void finish(int fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    draining_.erase(fd);
    close(fd);
    count_.fetch_sub(1);
  }
  void take_adds() {
    std::vector<int> fresh;
    {
      std::lock_guard lock(mu_);
      fresh.swap(adds_);
    }
    for (int fd : fresh) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = fd;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        count_.fetch_sub(1);
        continue;
      }
      draining_.emplace(fd, Draining{platform::steady_now() + kDrainTime});
      read_from(fd);
    }
  }
  void read_from(int fd) {
    auto it = draining_.find(fd);
    if (it != draining_.end() && !drop_available(fd, it->second.drained)) finish(fd);
  }
  int wait_ms() const {
    auto nearest = Clock::time_point::max();
    for (const auto& [fd, d] : draining_) nearest = std::min(nearest, d.until);
    if (nearest == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<milliseconds>(nearest - platform::steady_now()).count();
    return static_cast<int>(std::max<long long>(left + 1, 0));
  }
  void run() {
    std::vector<epoll_event> events(64);
    for (;;) {
      const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), wait_ms());
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_fd_) {
          std::uint64_t v;
          (void)!::read(wake_fd_, &v, sizeof v);
          continue;
        }
        read_from(fd);
      }
      take_adds();
      const auto now = platform::steady_now();
      std::vector<int> done;
      for (const auto& [fd, d] : draining_)
        if (d.until <= now) done.push_back(fd);
      for (int fd : done) finish(fd);
    }
  }

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<std::size_t> count_{0};
  std::mutex mu_;  // guards `adds_`
  std::vector<int> adds_;
  std::unordered_map<int, Draining> draining_;  // the drainer thread's own
};

Drainer& drainer() {
  static Drainer* d = new Drainer;  // its thread lives to the process end
  return *d;
}

}  // namespace

void drain_in_background(int fd) {
  if (fd < 0) return;
  // Our side ends when the drain does: a client that opens again as soon as it sees the end
  // comes back no sooner than one whose connection was drained on its own thread.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own >= 0 && drainer().add(own)) return;
  if (own >= 0) close(own);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace net
