#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace platform {
namespace {

std::mutex jobs_mutex;
int next_job_id = 0;
std::set<int> job_groups;  // process groups of job children still to be ended

void kill_job_groups() {
  std::lock_guard lock(jobs_mutex);
  for (int pgid : job_groups) kill(-pgid, SIGKILL);
  job_groups.clear();
}

int status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void forget_group(int pid) {
  std::lock_guard lock(jobs_mutex);
  job_groups.erase(pid);
}

}  // namespace

int current_process_id() { return static_cast<int>(::getpid()); }

std::optional<ChildJob> create_child_job() {
  std::lock_guard lock(jobs_mutex);
  if (next_job_id == 0) std::atexit(kill_job_groups);
  return ChildJob{++next_job_id};
}

std::expected<ChildProcess, std::string> start_child_process(const std::vector<std::string>& argv,
                                                             const ChildJob* job) {
  return start_child_process(argv, job, ChildOptions{});
}

std::expected<ChildProcess, std::string> start_child_process(const std::vector<std::string>& argv,
                                                             const ChildJob* job, const ChildOptions& options) {
  if (argv.empty()) return std::unexpected(std::string(std::strerror(EINVAL)));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> env_texts;
  std::vector<char*> env;
  const bool own_env = !options.environment.empty();
  if (own_env) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& [n, v] : options.environment) replaced = replaced || n == name;
      if (!replaced) env_texts.emplace_back(entry);
    }
    for (const auto& [n, v] : options.environment) env_texts.push_back(n + "=" + v);
    for (auto& t : env_texts) env.push_back(t.data());
    env.push_back(nullptr);
  }
  int null_fd = -1;
  if (options.null_streams) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  }

  int report[2];  // the child writes errno here when exec fails
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t parent = getpid();
  const bool in_job = job != nullptr;

  // Hold the job lock across fork so the group is recorded before anyone can end the process.
  std::unique_lock lock(jobs_mutex, std::defer_lock);
  if (in_job) lock.lock();
  pid_t pid = fork();
  if (pid == 0) {
    if (in_job) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
    }
    if (null_fd >= 0)
      for (int target : {0, 1, 2}) dup2(null_fd, target);
    if (own_env)
      execvpe(args[0], args.data(), env.data());
    else
      execvp(args[0], args.data());
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  int fork_errno = errno;
  if (pid > 0 && in_job) {
    setpgid(pid, pid);  // also from the parent, so the group exists before we return
    job_groups.insert(pid);
  }
  if (in_job) lock.unlock();
  if (null_fd >= 0) close(null_fd);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return std::unexpected(std::string(std::strerror(fork_errno)));
  }
  int child_errno = 0;
  ssize_t n;
  do n = read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    waitpid(pid, &status, 0);
    forget_group(pid);
    return std::unexpected(std::string(std::strerror(child_errno)));
  }
  return ChildProcess{pid};
}

std::optional<int> try_wait_child(ChildProcess& child) {
  if (child.pid <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = waitpid(child.pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  forget_group(child.pid);
  child.pid = -1;
  // A child that can no longer be asked about is no longer ours to wait for.
  return r < 0 ? -1 : status_code(status);
}

int wait_child(ChildProcess& child) {
  if (child.pid <= 0) return -1;
  int status = 0;
  pid_t r;
  do r = waitpid(child.pid, &status, 0);
  while (r < 0 && errno == EINTR);
  forget_group(child.pid);
  child.pid = -1;
  return r < 0 ? -1 : status_code(status);
}

void kill_child(const ChildProcess& child) {
  if (child.pid <= 0) return;
  bool grouped;
  {
    std::lock_guard lock(jobs_mutex);
    grouped = job_groups.count(child.pid) != 0;
  }
  kill(grouped ? -child.pid : child.pid, SIGKILL);
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  kill_job_groups();
  _exit(code);
}

}  // namespace platform
