#include "platform/service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/file_writes.h"
#include "platform/process.h"

namespace platform::service_host {
namespace {

// Bytes written into the wake pipe.
constexpr char kWakeStop = 'T';
constexpr char kWakeShutdown = 'I';
constexpr char kWakeEntryDone = 'E';

std::mutex state_mutex;
std::string dispatcher_name;  // set while the dispatcher runs
ControlHandler handler = nullptr;
int handle_id = 0;  // 0: none registered
std::vector<StatusRecord> reports;
std::function<void(const StatusRecord&)> observer;

std::atomic<int> wake_write_fd{-1};

void on_control_signal(int sig) {
  int fd = wake_write_fd.load();
  if (fd < 0) return;
  char c = sig == SIGINT ? kWakeShutdown : kWakeStop;
  int saved = errno;
  (void)!write(fd, &c, 1);
  errno = saved;
}

bool env_set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

// The stand-in reads the state from the file it named; each report replaces the file whole.
void tell_standin(std::uint32_t state) {
  const char* file = getenv(kStatusFileEnv);
  if (!file || !*file) return;
  (void)replace_file_contents(file, std::to_string(getpid()) + " " + std::to_string(state) + "\n");
}

// systemd counts a unit of the notify type as starting until it hears that it is ready.
void tell_systemd(std::uint32_t state) {
  const char* socket_path = getenv("NOTIFY_SOCKET");
  const char* message = state == kStateRunning ? "READY=1" : state == kStateStopPending ? "STOPPING=1" : nullptr;
  if (!socket_path || !*socket_path || !message) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socket_path);
  if (length >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, socket_path, length);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::sendto(fd, message, std::strlen(message), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

}  // namespace

bool started_by_service_manager() {
  if (const char* v = getenv("ORVI_ACCESS_SERVICE"); v && std::strcmp(v, "1") == 0) return true;
  if (env_set("NOTIFY_SOCKET")) return true;
  // A shell inside a desktop session may inherit INVOCATION_ID; a system service is a child of init.
  return env_set("INVOCATION_ID") && getppid() == 1;
}

bool start_service_dispatcher(const char* name, ServiceEntry entry) {
  if (!started_by_service_manager()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  {
    std::lock_guard lock(state_mutex);
    if (!dispatcher_name.empty()) {
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    dispatcher_name = name;
  }
  wake_write_fd.store(fds[1]);
  struct sigaction sa {};
  sa.sa_handler = on_control_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::string arg0 = name;
  std::thread service_thread([entry, &arg0, fd = fds[1]] {
    char* argv[] = {arg0.data(), nullptr};
    entry(1, argv);
    char c = kWakeEntryDone;
    (void)!write(fd, &c, 1);
  });

  // The dispatcher thread: deliver controls until the entry returns.
  for (;;) {
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == kWakeEntryDone) break;
    ControlHandler h;
    {
      std::lock_guard lock(state_mutex);
      h = handler;
    }
    if (h) h(c == kWakeShutdown ? kControlShutdown : kControlStop, 0, nullptr, nullptr);
  }
  service_thread.join();

  std::optional<StatusRecord> last;
  {
    std::lock_guard lock(state_mutex);
    if (!reports.empty()) last = reports.back();
    handler = nullptr;
    handle_id = 0;
    dispatcher_name.clear();
  }
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  wake_write_fd.store(-1);
  close(fds[0]);
  close(fds[1]);
  if (last && last->current_state == kStateStopped && last->win32_exit_code != 0)
    end_process(static_cast<int>(last->win32_exit_code));
  return true;
}

std::optional<StatusHandle> register_control_handler(const char* name, ControlHandler h) {
  std::lock_guard lock(state_mutex);
  if (dispatcher_name.empty() || dispatcher_name != name || !h) return std::nullopt;
  handler = h;
  static int next_id = 0;
  handle_id = ++next_id;
  return StatusHandle{handle_id};
}

bool set_service_status(StatusHandle handle, const StatusRecord& record) {
  std::function<void(const StatusRecord&)> watch;
  {
    std::lock_guard lock(state_mutex);
    if (handle.id == 0 || handle.id != handle_id) return false;
    reports.push_back(record);
    watch = observer;
  }
  tell_standin(record.current_state);
  tell_systemd(record.current_state);
  if (watch) watch(record);
  return true;
}

std::vector<StatusRecord> recorded_status_reports() {
  std::lock_guard lock(state_mutex);
  return reports;
}

void set_status_observer_for_tests(std::function<void(const StatusRecord&)> fn) {
  std::lock_guard lock(state_mutex);
  observer = std::move(fn);
}

}  // namespace platform::service_host
