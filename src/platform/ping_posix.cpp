#include "platform/ping.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// iputils prints "ttl=64"; the Windows program "TTL=64".
void capitalise_ttl(std::string& out) {
  for (std::size_t at = out.find("ttl="); at != std::string::npos; at = out.find("ttl=", at + 4)) {
    out.replace(at, 4, "TTL=");
  }
}

}  // namespace

std::expected<std::string, std::string> run_ping_once(const std::string& address) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // -n: numeric output only, so no name lookup slows or changes the reply line.
  std::vector<std::string> argv = {"ping", "-n", "-c", "1", "-W", "1", address};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ping", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  capitalise_ttl(text);
  return text;
}

}  // namespace platform
