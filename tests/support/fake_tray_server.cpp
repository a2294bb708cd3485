#include "support/fake_tray_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testing_support {

FakeTrayServer::FakeTrayServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listen_fd_, 64);
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeTrayServer::~FakeTrayServer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

void FakeTrayServer::set_reply(const std::string& path, std::string reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void FakeTrayServer::set_json(const std::string& path, const std::string& body) {
  set_reply(path, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body);
}

void FakeTrayServer::set_silent(bool silent) { silent_ = silent; }

std::vector<std::string> FakeTrayServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeTrayServer::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : requests_) {
    auto first_space = r.find(' ');
    auto second_space = r.find(' ', first_space + 1);
    if (first_space != std::string::npos && r.substr(first_space + 1, second_space - first_space - 1) == path) ++n;
  }
  return n;
}

void FakeTrayServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd rp{fd, POLLIN, 0};
      if (poll(&rp, 1, 5000) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n{\"ok\":false}";
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto first_space = request.find(' ');
      auto second_space = request.find(' ', first_space + 1);
      if (first_space != std::string::npos && second_space != std::string::npos) {
        auto it = replies_.find(request.substr(first_space + 1, second_space - first_space - 1));
        if (it != replies_.end()) reply = it->second;
      }
    }
    if (silent_) {
      // Holds the connection until the client closes it or the server ends.
      while (!stop_) {
        pollfd rp{fd, POLLIN, 0};
        if (poll(&rp, 1, 50) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
      close(fd);
      continue;
    }
    std::string_view rest(reply);
    while (!rest.empty()) {
      ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fd);
  }
}

std::string tray_status_json(std::int64_t online, std::int64_t offline, std::int64_t todos, std::int64_t paused,
                             const std::string& extra_members) {
  return fmt::format(
      R"({{"version":"1.4.0","update":"","hw_code":"AB12-CD34","share":{{"url":"","reason":"尚未開啟"}},)"
      R"("counts":{{"online":{},"offline":{},"disabled":0,"held":0,"todos":{},"paused":{}}}{}}})",
      online, offline, todos, paused, extra_members);
}

}  // namespace testing_support
