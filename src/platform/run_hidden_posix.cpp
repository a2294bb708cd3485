#include "platform/run_hidden.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/program_path.h"

extern char** environ;

namespace platform {
namespace {

std::mutex folder_mutex;
std::string test_folder;

std::string own_folder() {
  {
    std::lock_guard lock(folder_mutex);
    if (!test_folder.empty()) return test_folder;
  }
  auto path = running_program_path();
  if (!path) return {};
  return std::filesystem::path(*path).parent_path().string();
}

bool runnable(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

std::string system_text(int err) { return std::strerror(err); }

struct Spawned {
  pid_t pid = -1;
  int out_fd = -1;
  int in_fd = -1;
};

// Everything the child needs is prepared before fork: only async-signal-safe calls follow it.
std::expected<Spawned, std::string> spawn(std::string_view name, const std::vector<std::string>& args,
                                          bool capture, bool feed, bool detach) {
  auto path = find_hidden_program(name);
  if (!path) return std::unexpected(std::string("找不到程式 ") + std::string(name));
  std::vector<std::string> words;
  words.push_back(*path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int in[2] = {-1, -1};
  int report[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], in[0], in[1], report[0], report[1]})
      if (fd >= 0) close(fd);
  };
  if ((capture && pipe2(out, O_CLOEXEC) != 0) || (feed && pipe2(in, O_CLOEXEC) != 0) ||
      pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    close_all();
    return std::unexpected(system_text(err));
  }
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close_all();
    return std::unexpected(system_text(err));
  }
  if (pid == 0) {
    if (detach) {
      setsid();
      if (fork() != 0) _exit(0);  // the grandchild is reparented, so nothing waits for it
    }
    int null_fd = open("/dev/null", O_RDWR);
    dup2(feed ? in[0] : null_fd, 0);
    dup2(capture ? out[1] : null_fd, 1);
    dup2(null_fd, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), environ);
    int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  report[1] = -1;
  if (capture) close(out[1]), out[1] = -1;
  if (feed) close(in[0]), in[0] = -1;
  int err = 0;
  ssize_t n;
  do n = read(report[0], &err, sizeof err); while (n < 0 && errno == EINTR);
  close(report[0]);
  report[0] = -1;
  if (detach) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (n == static_cast<ssize_t>(sizeof err)) {
    if (!detach) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    close_all();
    return std::unexpected(system_text(err));
  }
  return Spawned{pid, out[0], in[1]};
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::optional<std::string> find_hidden_program(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> folders;
  if (auto own = own_folder(); !own.empty()) folders.push_back(own);
  for (const char* f : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    folders.push_back(f);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto part = rest.substr(0, colon);
      // An empty or relative entry would mean the current folder.
      if (!part.empty() && part.front() == '/') folders.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& folder : folders) {
    auto candidate = std::filesystem::path(folder) / std::string(name);
    if (runnable(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::expected<HiddenRun, std::string> run_hidden_capture(std::string_view name, const std::vector<std::string>& args) {
  auto child = spawn(name, args, true, false, false);
  if (!child) return std::unexpected(child.error());
  HiddenRun run;
  char buf[4096];
  for (;;) {
    ssize_t n = read(child->out_fd, buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(child->out_fd);
  run.exit_code = wait_exit(child->pid);
  return run;
}

std::expected<int, std::string> run_hidden_wait(std::string_view name, const std::vector<std::string>& args,
                                                const std::optional<std::string>& input) {
  // A program that exits before reading all input must give an error here, not end this process.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  auto child = spawn(name, args, false, input.has_value(), false);
  if (!child) {
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return std::unexpected(child.error());
  }
  bool written = true;
  if (input) {
    std::string_view rest(*input);
    while (!rest.empty()) {
      ssize_t n = write(child->in_fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = false;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(child->in_fd);
  }
  int code = wait_exit(child->pid);
  timespec zero{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (!written) return std::unexpected(std::string("無法寫入程式的輸入"));
  return code;
}

bool run_hidden_detached(std::string_view name, const std::vector<std::string>& args) {
  return spawn(name, args, false, false, true).has_value();
}

void set_hidden_program_folder_for_tests(std::string folder) {
  std::lock_guard lock(folder_mutex);
  test_folder = std::move(folder);
}

}  // namespace platform
