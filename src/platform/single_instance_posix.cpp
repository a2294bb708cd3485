#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view kShow = "Show";
constexpr std::string_view kAck = "Ack";

// The session's runtime folder: the lock, the channel and the copies ended all belong to it, so
// two sessions of one user (or test runs side by side) never reach each other's copy.
std::string runtime_folder_of(const char* value) { return value && *value ? value : "/tmp"; }

std::string runtime_folder() { return runtime_folder_of(std::getenv("XDG_RUNTIME_DIR")); }

std::string lock_path(const std::string& stem) {
  return runtime_folder() + "/" + stem + "-" + std::to_string(getuid()) + ".lock";
}

// FNV-1a: a short, stable tag of the runtime folder for the socket's name, which is far shorter
// than a path may be.
std::string folder_tag(const std::string& folder) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : folder) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The runtime folder a process of this user runs with; none when its environment cannot be read.
std::optional<std::string> runtime_folder_of_process(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string entry;
  bool read_any = false;
  while (std::getline(in, entry, '\0')) {
    read_any = true;
    if (entry.starts_with("XDG_RUNTIME_DIR=")) return runtime_folder_of(entry.c_str() + 16);
  }
  if (!read_any) return std::nullopt;
  return runtime_folder_of(nullptr);
}

socklen_t socket_address(const std::string& stem, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string name = stem + "-" + std::to_string(getuid()) + "-" + folder_tag(runtime_folder());
  if (name.size() > sizeof addr.sun_path - 2) name.resize(sizeof addr.sun_path - 2);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: leading NUL
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool take_single_instance(const std::string& stem) {
  int fd = open(lock_path(stem).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;  // the descriptor stays open: the lock lives on
  close(fd);
  return true;
}

InstanceChannel::InstanceChannel(const std::string& stem) {
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  sockaddr_un addr;
  socklen_t len = socket_address(stem, addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 8) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
}

InstanceChannel::~InstanceChannel() {
  for (int fd : waiting_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool InstanceChannel::show_requested() {
  if (listen_fd_ < 0) return false;
  bool asked = false;
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The new copy writes Show right after connecting; a short wait keeps a slow writer.
    pollfd p{fd, POLLIN, 0};
    char buf[16] = {};
    ssize_t n = 0;
    if (poll(&p, 1, 200) > 0) n = recv(fd, buf, sizeof buf, 0);
    if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with(kShow)) {
      waiting_.push_back(fd);
      asked = true;
    } else {
      close(fd);
    }
  }
  return asked;
}

void InstanceChannel::send_ack() {
  for (int fd : waiting_) {
    (void)send_all(fd, kAck);
    close(fd);
  }
  waiting_.clear();
}

bool request_show(const std::string& stem, std::chrono::milliseconds wait) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  socklen_t len = socket_address(stem, addr);
  bool acked = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && send_all(fd, kShow)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string got;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[16];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.starts_with(kAck)) {
        acked = true;
        break;
      }
    }
  }
  close(fd);
  return acked;
}

void kill_other_copies(const std::string& image_name) {
  const pid_t self = getpid();
  const uid_t uid = getuid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    char* end = nullptr;
    long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || pid == self) continue;
    std::error_code e2;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", e2);
    if (e2 || exe.filename().string() != image_name) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool same_user = false;
    while (std::getline(status, line)) {
      if (line.starts_with("Uid:")) {
        same_user = std::strtoul(line.c_str() + 4, nullptr, 10) == uid;
        break;
      }
    }
    if (!same_user) continue;
    // A copy of another session is left alone; one whose environment is unreadable is taken as
    // this session's, as before sessions were told apart.
    const auto folder = runtime_folder_of_process(pid);
    if (folder && *folder != runtime_folder()) continue;
    kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace platform
