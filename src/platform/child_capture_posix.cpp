#include "platform/child_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string system_text(int e) { return std::string(std::strerror(e)); }

int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::vector<char*> arg_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

void drain(CapturedChild& child) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(child.output_fd, buf, sizeof buf);
    if (n > 0) {
      child.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void close_output(CapturedChild& child) {
  if (child.output_fd >= 0) close(child.output_fd);
  child.output_fd = -1;
}

// The child writes errno here when exec fails, so a missing program is a start failure.
std::expected<pid_t, std::string> fork_exec(const std::vector<std::string>& argv, int out_fd, bool detach) {
  if (argv.empty()) return std::unexpected(system_text(EINVAL));
  auto args = arg_pointers(argv);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  pid_t pid = fork();
  if (pid == 0) {
    if (detach) setsid();
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    // A path runs exactly that file: execvp would hand a file that is no program to the shell.
    if (std::strchr(args[0], '/'))
      execv(args[0], args.data());
    else
      execvp(args[0], args.data());
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  int fork_errno = errno;
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return std::unexpected(system_text(fork_errno));
  }
  int exec_errno = 0;
  ssize_t n;
  do n = read(report[0], &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int status = 0;
    waitpid(pid, &status, 0);
    return std::unexpected(system_text(exec_errno));
  }
  return pid;
}

}  // namespace

std::expected<CapturedChild, std::string> start_captured_child(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  auto pid = fork_exec(argv, out[1], false);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return std::unexpected(pid.error());
  }
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  return CapturedChild{*pid, out[0], {}};
}

std::expected<std::optional<int>, std::string> poll_captured_child(CapturedChild& child) {
  if (child.pid < 0) return std::unexpected(system_text(ECHILD));
  drain(child);
  int status = 0;
  pid_t r;
  do r = waitpid(child.pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(system_text(errno));
  if (r == 0) return std::optional<int>{};
  // Whatever the child wrote last is still in the pipe; a grandchild holding the pipe open
  // must not keep this read waiting, so it stays non-blocking.
  drain(child);
  close_output(child);
  child.pid = -1;
  return std::optional<int>{status_code(status)};
}

void kill_captured_child(CapturedChild& child) {
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child.pid = -1;
  close_output(child);
}

std::expected<DetachedChild, std::string> start_detached_child(const std::vector<std::string>& argv) {
  auto pid = fork_exec(argv, -1, true);
  if (!pid) return std::unexpected(pid.error());
  return DetachedChild{*pid};
}

int wait_detached_child(const DetachedChild& child) {
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status_code(status);
}

}  // namespace platform
