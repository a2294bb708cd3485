// Strangers that hold connections open without finishing their requests, as one trying to shut
// everyone else out of the console would, and a normal client that times its answers meanwhile.
// Header-only, so that the benchmarks use it without the test library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace testing_support {

// An IPv4 socket bound to `source` (empty: the system's choice) and connected to host:port; -1
// when that fails. Any 127.x.y.z is this machine, so one machine can act as many clients.
inline int connect_from(const std::string& source, const std::string& host, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      const int failed = errno;  // for the caller's message, whatever close does
      close(fd);
      errno = failed;
      return -1;
    }
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const int failed = errno;
    close(fd);
    errno = failed;
    return -1;
  }
  return fd;
}

// "127.0.<n / 250>.<n % 250 + 2>": the n-th of many client addresses.
inline std::string client_address(std::size_t n) {
  return "127.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 2);
}

// One connection from each of `sources`, each sending `head` at once and then `trickle` a few
// bytes a tick (never its last byte, so that no request ends). A connection the server closes is
// opened again on the next tick, so the pressure stays until the clients are dropped.
struct SlowClientsPlan {
  std::vector<std::string> sources;
  std::string head;
  std::string trickle;
  std::size_t bytes_per_tick = 0;  // 0: silent after the head
  std::chrono::milliseconds tick{100};
};

class SlowClients {
 public:
  // Each plan's connections are kept by a thread of their own.
  SlowClients(std::vector<SlowClientsPlan> plans, std::string host, std::uint16_t port)
      : plans_(std::move(plans)), host_(std::move(host)), port_(port) {
    for (const SlowClientsPlan& plan : plans_) threads_.emplace_back([this, &plan] { run(plan); });
  }
  ~SlowClients() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Every connection has been opened at least once.
  bool all_opened() const {
    std::size_t all = 0;
    for (const SlowClientsPlan& plan : plans_) all += plan.sources.size();
    return opened_.load() >= all;
  }
  // How many times the server closed one of them.
  std::size_t closed_by_server() const { return closed_.load(); }

 private:
  struct Conn {
    int fd = -1;
    std::size_t sent = 0;  // of the trickle
  };
  void open(const SlowClientsPlan& plan, Conn& c, const std::string& source) {
    c.fd = connect_from(source, host_, port_);
    c.sent = 0;
    if (c.fd < 0) return;
    ++opened_;
    if (!plan.head.empty()) (void)send(c.fd, plan.head.data(), plan.head.size(), MSG_NOSIGNAL);
  }
  void run(const SlowClientsPlan& plan) {
    std::vector<Conn> conns(plan.sources.size());
    for (std::size_t i = 0; i < conns.size() && !stop_; ++i) open(plan, conns[i], plan.sources[i]);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      next += plan.tick;
      std::this_thread::sleep_until(next);
      for (std::size_t i = 0; i < conns.size() && !stop_; ++i) {
        Conn& c = conns[i];
        if (c.fd >= 0) {
          char buf[4096];
          const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close(c.fd);
            c.fd = -1;
            ++closed_;
          }
        }
        if (c.fd < 0) {
          open(plan, c, plan.sources[i]);
          continue;
        }
        if (plan.bytes_per_tick == 0 || c.sent + 1 >= plan.trickle.size()) continue;
        const std::size_t want = std::min(plan.bytes_per_tick, plan.trickle.size() - 1 - c.sent);
        const ssize_t n = send(c.fd, plan.trickle.data() + c.sent, want, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
      }
    }
    for (Conn& c : conns)
      if (c.fd >= 0) close(c.fd);
  }

  const std::vector<SlowClientsPlan> plans_;
  std::string host_;
  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> closed_{0};
  std::vector<std::thread> threads_;
};

// Two crowds of strangers against the console at `authority` (host:port). From kCrowdAddress,
// 1,100 connections: half silent, half sending a head a byte a second.
inline constexpr const char* kCrowdAddress = "127.0.0.77";
inline std::vector<SlowClientsPlan> one_address_crowd(const std::string& authority) {
  SlowClientsPlan silent;
  silent.sources.assign(550, kCrowdAddress);
  SlowClientsPlan dribbling = silent;
  dribbling.trickle = "GET / HTTP/1.1\r\nHost: " + authority + "\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
  dribbling.bytes_per_tick = 1;
  dribbling.tick = std::chrono::seconds(1);
  return {silent, dribbling};
}

// From 64 addresses, sign-in bodies of 60 KiB at 100 bytes a second; half of the heads ask to be
// told to go on (Expect), which changes nothing of how the body is read.
inline std::vector<SlowClientsPlan> sign_in_crowd(const std::string& authority) {
  std::vector<SlowClientsPlan> plans(2);
  for (std::size_t half = 0; half < 2; ++half) {
    SlowClientsPlan& plan = plans[half];
    for (std::size_t i = 0; i < 32; ++i) plan.sources.push_back(client_address(100 + 32 * half + i));
    plan.head = "POST /api/auth/login HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + (half ? "Expect: 100-continue\r\n" : "") +
                "Content-Length: 61440\r\n\r\n";
    plan.trickle = "username=admin&password=" + std::string(61440 - 24, 'p');
    plan.bytes_per_tick = 10;
  }
  return plans;
}

// From kCrowdAddress, 300 strangers without a session that send the head of a route behind the
// gate announcing a body of 60,000 bytes, then a byte every 50 ms: each is refused on its head.
inline std::vector<SlowClientsPlan> refused_heads_crowd(const std::string& authority) {
  SlowClientsPlan plan;
  plan.sources.assign(300, kCrowdAddress);
  plan.head = "POST /api/prefs/save HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n";
  plan.trickle = std::string(60000, 'b');
  plan.bytes_per_tick = 1;
  plan.tick = std::chrono::milliseconds(50);
  return {plan};
}

// From kCrowdAddress, one login's 70 connections, each sending a body of 60,000 bytes to a route
// it may call at 10 bytes every 0.1 s. `session` is its Cookie and X-CSRF-Token lines.
inline std::vector<SlowClientsPlan> one_login_crowd(const std::string& authority, const std::string& session) {
  SlowClientsPlan plan;
  plan.sources.assign(70, kCrowdAddress);
  plan.head = "POST /api/prefs/save HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority + "\r\n" +
              session + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n";
  plan.trickle = "key=a&value=" + std::string(60000 - 12, 'v');
  plan.bytes_per_tick = 10;
  return {plan};
}

// What each connection of a crowd sends: `head` as soon as it is open, then one byte of
// `trickle` every `every` (never its last, so that nothing it sends ever ends). Nothing: idle.
struct CrowdBytes {
  std::string head;
  std::string trickle;
  std::chrono::milliseconds every{1000};
};

// Connections kept by a child process, whose descriptors do not count against this process's
// limit: `each` from every one of `sources`, idle or sending `bytes`, each opened again when the
// server closes it, until the crowd is dropped. Everything the child uses is made before the
// fork: after it, the child makes system calls only.
class IdleCrowd {
 public:
  IdleCrowd(const std::vector<std::string>& sources, std::size_t each, const std::string& host, std::uint16_t port,
            const CrowdBytes& bytes = {}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    std::vector<sockaddr_in> from;
    for (const std::string& s : sources)
      for (std::size_t i = 0; i < each; ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, s.c_str(), &a.sin_addr);
        from.push_back(a);
      }
    std::vector<int> fds(from.size(), -1);
    std::vector<std::size_t> sent(from.size(), 0);
    int ready[2], stop[2];
    if (pipe(ready) != 0) return;
    if (pipe(stop) != 0) {
      close(ready[0]), close(ready[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      run_child(from, fds, sent, bytes, to, ready[1], stop[0]);
      _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    ready_ = ready[0];
    stop_ = stop[1];
    if (pid_ < 0) {
      close(ready_), close(stop_);
      ready_ = stop_ = -1;
    }
  }
  ~IdleCrowd() {
    if (stop_ >= 0) close(stop_);
    if (ready_ >= 0) close(ready_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  IdleCrowd(const IdleCrowd&) = delete;
  IdleCrowd& operator=(const IdleCrowd&) = delete;

  // Every connection was opened once, within `limit`.
  bool opened(std::chrono::milliseconds limit) const {
    if (ready_ < 0) return false;
    pollfd p{ready_, POLLIN, 0};
    char c;
    return poll(&p, 1, static_cast<int>(limit.count())) == 1 && read(ready_, &c, 1) == 1;
  }

 private:
  static int open_one(const sockaddr_in& from, const sockaddr_in& to, const std::string& head) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval one{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    if (!head.empty()) (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return fd;
  }
  [[noreturn]] static void run_child(const std::vector<sockaddr_in>& from, std::vector<int>& fds,
                                     std::vector<std::size_t>& sent, const CrowdBytes& bytes, const sockaddr_in& to,
                                     int ready, int stop) {
    // None of the parent's descriptors, so that a connection the server closes is closed here too.
    for (int fd = 3; fd < 65536; ++fd)
      if (fd != ready && fd != stop) close(fd);
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = open_one(from[i], to, bytes.head);
    (void)!write(ready, "x", 1);
    timespec next_byte{};
    clock_gettime(CLOCK_MONOTONIC, &next_byte);
    for (;;) {
      pollfd p{stop, POLLIN, 0};
      if (poll(&p, 1, 100) != 0) _exit(0);  // the parent is done with the crowd
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const bool byte_due = !bytes.trickle.empty() && (now.tv_sec > next_byte.tv_sec ||
                                                       (now.tv_sec == next_byte.tv_sec && now.tv_nsec >= next_byte.tv_nsec));
      if (byte_due) {
        const long long ns = next_byte.tv_nsec + static_cast<long long>(bytes.every.count()) * 1000000;
        next_byte.tv_sec += static_cast<time_t>(ns / 1000000000);
        next_byte.tv_nsec = static_cast<long>(ns % 1000000000);
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        char buf[512];
        if (fds[i] >= 0) {
          const ssize_t n = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
            if (byte_due && sent[i] + 1 < bytes.trickle.size() &&
                send(fds[i], bytes.trickle.data() + sent[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
              ++sent[i];
            continue;
          }
          close(fds[i]);
        }
        fds[i] = open_one(from[i], to, bytes.head);
        sent[i] = 0;
      }
    }
  }

  pid_t pid_ = -1;
  int ready_ = -1, stop_ = -1;
};

// `count` requests one after another, `spacing` apart, each on its own connection from `source`:
// how many were answered "200 OK" whole within `limit`, and the slowest answer's time.
struct TimedAnswers {
  int answered = 0;
  double slowest = 0;  // seconds
  std::string missed;  // what each request not answered got instead, for the failure's message
};
inline TimedAnswers timed_requests(const std::string& source, const std::string& host, std::uint16_t port,
                                   const std::string& request, int count, std::chrono::milliseconds spacing,
                                   std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  TimedAnswers out;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    std::string raw;
    const int fd = connect_from(source, host, port);
    const int connect_failure = fd < 0 ? errno : 0;
    if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
      }
    }
    if (fd >= 0) close(fd);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    out.slowest = std::max(out.slowest, took);
    const auto head_end = raw.find("\r\n\r\n");
    const auto length_at = raw.find("Content-Length: ");
    const bool whole = head_end != std::string::npos && length_at != std::string::npos && length_at < head_end &&
                       raw.size() - head_end - 4 == std::stoul(raw.substr(length_at + 16));
    if (raw.starts_with("HTTP/1.1 200 OK\r\n") && whole && took <= std::chrono::duration<double>(limit).count())
      ++out.answered;
    else
      out.missed += fmt::format("[{}: {} after {:.3f} s, {} bytes: {}] ", i,
                                fd < 0 ? fmt::format("no connection ({})", std::strerror(connect_failure)) : "no whole answer",
                                took, raw.size(), raw.substr(0, raw.find("\r\n")));
    std::this_thread::sleep_until(start + spacing);
  }
  return out;
}

}  // namespace testing_support
