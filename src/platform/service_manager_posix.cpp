#include "platform/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/file_writes.h"
#include "platform/registry_store.h"
#include "platform/service_host.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kRunningLine = "        STATE              : 4  RUNNING\n";
constexpr const char* kStoppedLine = "        STATE              : 1  STOPPED\n";
constexpr const char* kStopPendingLine = "        STATE              : 3  STOP_PENDING\n";
constexpr const char* kStartPendingLine = "        STATE              : 2  START_PENDING\n";

std::filesystem::path service_file(const std::string& service) {
  return std::filesystem::path(service_manager_folder()) / ("service_" + service + ".json");
}

// Where the running service reports its state (service_host::kStatusFileEnv).
std::filesystem::path status_file(const std::string& service) {
  return std::filesystem::path(service_manager_folder()) / ("service_" + service + ".status");
}

// The state the process `pid` last reported, none when it reported none.
std::optional<std::uint32_t> reported_state(const std::string& service, long pid) {
  std::ifstream in(status_file(service));
  long reporter = 0;
  std::uint32_t state = 0;
  if (!(in >> reporter >> state) || reporter != pid) return std::nullopt;
  return state;
}

using base::json::Object;
using base::json::Value;

std::optional<Value> load(const std::string& service) {
  std::ifstream in(service_file(service));
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  auto j = base::json::parse(all.str());
  if (!j || !j->is_object()) return std::nullopt;
  if (const Value* line = j->find("command_line"); !line || !line->is_string()) return std::nullopt;
  return std::move(*j);
}

// The registration's number, or `otherwise` when it has none that fits.
long number_of(const Value& j, std::string_view name, long otherwise) {
  const Value* v = j.find(name);
  const auto n = v ? v->as_int64() : std::nullopt;
  return n ? static_cast<long>(*n) : otherwise;
}

bool flag_of(const Value& j, std::string_view name) {
  const Value* v = j.find(name);
  return v && v->kind == Value::Kind::Bool && v->boolean;
}

bool save(const std::string& service, const Value& j) {
  auto target = service_file(service);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // An existing registration that this user may not write stays as it is, like a service whose
  // configuration needs an administrator.
  if (std::filesystem::exists(target, ec) && access(target.c_str(), W_OK) != 0) return false;
  return replace_file_contents(target.string(), base::json::dump_pretty(j));
}

// Alive and not a zombie: a stopped service whose process is gone reads as STOPPED.
bool process_alive(long pid) {
  if (pid <= 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return false;
  return line[close_paren + 2] != 'Z';
}

// The command line's words: white space outside double quotes separates, quotes are dropped.
std::vector<std::string> command_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any && !word.empty()) words.push_back(word);
  return words;
}

std::optional<long> start_process(const std::string& command_line, const std::filesystem::path& log,
                                  const std::filesystem::path& status_path) {
  auto words = command_words(command_line);
  if (words.empty()) return std::nullopt;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e; ++e) {
    const std::string_view word(*e);
    if (word.starts_with("ORVI_ACCESS_SERVICE=") || word.starts_with(std::string(service_host::kStatusFileEnv) + "="))
      continue;
    env_words.emplace_back(*e);
  }
  env_words.emplace_back("ORVI_ACCESS_SERVICE=1");
  env_words.emplace_back(std::string(service_host::kStatusFileEnv) + "=" + status_path.string());
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  envp.push_back(nullptr);
  std::string log_path = log.string();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  pid_t first = fork();
  if (first < 0) {
    close(report[0]);
    close(report[1]);
    return std::nullopt;
  }
  if (first == 0) {
    setsid();
    pid_t second = fork();
    if (second != 0) {
      long p = second;
      (void)!write(report[1], &p, sizeof p);
      _exit(0);
    }
    int null_fd = open("/dev/null", O_RDWR);
    int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(null_fd, 0);
    dup2(log_fd >= 0 ? log_fd : null_fd, 1);
    dup2(log_fd >= 0 ? log_fd : null_fd, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(report[1]);
  long pid = -1;
  ssize_t n;
  do n = read(report[0], &pid, sizeof pid); while (n < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof pid) || pid <= 0) return std::nullopt;
  return pid;
}

// One command at a time across processes: several users' trays may drive the same service.
class ManagerLock {
 public:
  ManagerLock() {
    std::error_code ec;
    std::filesystem::create_directories(service_manager_folder(), ec);
    auto path = std::filesystem::path(service_manager_folder()) / "service_manager.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~ManagerLock() {
    if (fd_ >= 0) close(fd_);
  }
  ManagerLock(const ManagerLock&) = delete;
  ManagerLock& operator=(const ManagerLock&) = delete;

 private:
  int fd_ = -1;
};

// As the service reported it, as the service manager keeps it: a service still opening is start
// pending. A process that reports nothing counts as running while it lives.
std::uint32_t state_of(const std::string& service, const Value& j) {
  namespace sh = service_host;
  const long pid = number_of(j, "pid", 0);
  if (!process_alive(pid)) return sh::kStateStopped;
  const auto reported = reported_state(service, pid);
  if (reported == sh::kStateStopped || reported == sh::kStateStopPending) return *reported;
  if (flag_of(j, "stopping")) return sh::kStateStopPending;
  return reported == sh::kStateStartPending ? sh::kStateStartPending : sh::kStateRunning;
}

std::string state_text(const std::string& service, const Value& j) {
  namespace sh = service_host;
  const std::uint32_t state = state_of(service, j);
  const char* line = state == sh::kStateRunning        ? kRunningLine
                     : state == sh::kStateStopPending  ? kStopPendingLine
                     : state == sh::kStateStartPending ? kStartPendingLine
                                                       : kStoppedLine;
  return "\nSERVICE_NAME: " + service + "\n        TYPE               : 10  WIN32_OWN_PROCESS\n" + line;
}

}  // namespace

std::string service_manager_folder() {
  return std::filesystem::path(registry::store_path()).parent_path().string();
}

std::optional<std::string> run_sc(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& verb = args[0];
  const std::string& service = args[1];
  ManagerLock lock;
  auto j = load(service);
  if (!j) return std::nullopt;  // not installed
  if (verb == "query") return state_text(service, *j);
  if (verb == "qc") {
    const Value* start_type = j->find("start_type");
    bool demand = !start_type || base::json_text_member(*j, "start_type") == "demand";
    return "[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: " + service + "\n        START_TYPE         : " +
           (demand ? "3   DEMAND_START" : "2   AUTO_START") + "\n        BINARY_PATH_NAME   : " +
           base::json_text_member(*j, "command_line") + "\n";
  }
  if (verb == "config") {
    if (args.size() < 4 || args[2] != "start=" || (args[3] != "demand" && args[3] != "auto")) return std::nullopt;
    j->object["start_type"] = args[3];
    if (!save(service, *j)) return std::nullopt;
    return std::string("[SC] ChangeServiceConfig SUCCESS\n");
  }
  if (verb == "start") {
    if (process_alive(number_of(*j, "pid", 0))) return std::nullopt;  // already running
    auto log = std::filesystem::path(service_manager_folder()) / ("service_" + service + ".log");
    std::error_code ec;
    std::filesystem::remove(status_file(service), ec);  // an earlier process's
    auto pid = start_process(base::json_text_member(*j, "command_line"), log, status_file(service));
    if (!pid) return std::nullopt;
    j->object["pid"] = *pid;
    j->object["stopping"] = false;
    if (!save(service, *j)) return std::nullopt;
    return state_text(service, *j);
  }
  if (verb == "stop") {
    long pid = number_of(*j, "pid", 0);
    if (!process_alive(pid)) return std::nullopt;  // not started
    if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) return std::nullopt;
    j->object["stopping"] = true;
    (void)save(service, *j);
    return state_text(service, *j);
  }
  return std::nullopt;
}

std::optional<int> run_elevated_start_type(const std::string& service, const std::string& start_type) {
  // No consent prompt exists here: the change is tried once more with this user's rights.
  auto out = run_sc({"config", service, "start=", start_type});
  return out ? 0 : 1;
}

std::optional<std::string> service_command_line(const std::string& service) {
  ManagerLock lock;
  auto j = load(service);
  if (!j) return std::nullopt;
  return base::json_text_member(*j, "command_line");
}

std::optional<std::uint32_t> standin_service_state(const std::string& service) {
  ManagerLock lock;
  auto j = load(service);
  if (!j) return std::nullopt;
  return state_of(service, *j);
}

bool install_standin_service(const std::string& service, const std::string& command_line,
                             const std::string& start_type) {
  ManagerLock lock;
  Value j = load(service).value_or(Value(Object{}));
  j.object["command_line"] = command_line;
  j.object["start_type"] = start_type;
  return save(service, j);
}

void remove_standin_service(const std::string& service) {
  ManagerLock lock;
  std::error_code ec;
  std::filesystem::remove(service_file(service), ec);
  std::filesystem::remove(status_file(service), ec);
}

}  // namespace platform
