#include "platform/service_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "platform/child_capture.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"

namespace platform {
namespace {

constexpr const char* kSystemctl = "systemctl";
constexpr const char* kSystemdRunning = "/run/systemd/system";
constexpr const char* kLoaded = "loaded";
constexpr auto kCallPause = std::chrono::milliseconds(20);
constexpr int kCallPolls = 1500;  // 30 s for one systemctl call

std::string unit_name(std::string_view name) { return std::string(name) + ".service"; }

struct CallResult {
  int status = -1;
  std::string output;
};

std::expected<CallResult, std::string> call_systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), kSystemctl);
  auto child = start_captured_child(args);
  if (!child) return std::unexpected(child.error());
  for (int i = 0; i < kCallPolls; ++i) {
    auto r = poll_captured_child(*child);
    if (!r) {
      kill_captured_child(*child);
      return std::unexpected(r.error());
    }
    if (*r) return CallResult{**r, std::string(base::trim_ascii(child->output))};
    std::this_thread::sleep_for(kCallPause);
  }
  kill_captured_child(*child);
  return std::unexpected(std::string(std::strerror(ETIMEDOUT)));
}

std::expected<std::string, std::string> show_property(std::string_view name, const char* property) {
  auto r = call_systemctl({"show", std::string("--property=") + property, "--value", unit_name(name)});
  if (!r) return std::unexpected(r.error());
  if (r->status != 0) return std::unexpected(r->output);
  return r->output;
}

bool systemd_runs() { return access(kSystemdRunning, F_OK) == 0; }

// The stand-in runs the services registered with it; systemd runs the others.
bool run_by_standin(std::string_view name) { return service_command_line(std::string(name)).has_value(); }

}  // namespace

std::expected<void, std::string> ServiceControl::connect_manager() {
  if (systemd_runs()) return {};
  // The stand-in is part of this program: reaching it means reaching the folder of its files.
  struct stat st {};
  if (stat(service_manager_folder().c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string(std::strerror(ENOTDIR)));
  return {};
}

std::expected<void, std::string> ServiceControl::open_service(std::string_view name) {
  if (run_by_standin(name)) return {};
  if (!systemd_runs()) return std::unexpected(std::string(std::strerror(ENOENT)));
  auto state = show_property(name, "LoadState");
  if (!state) return std::unexpected(state.error());
  if (*state != kLoaded) return std::unexpected(*state);
  return {};
}

void ServiceControl::request_stop(std::string_view name) {
  if (run_by_standin(name))
    (void)run_sc({"stop", std::string(name)});
  else
    (void)call_systemctl({"stop", "--no-block", unit_name(name)});
}

void ServiceControl::request_start(std::string_view name) {
  if (run_by_standin(name))
    (void)run_sc({"start", std::string(name)});
  else
    (void)call_systemctl({"start", "--no-block", unit_name(name)});
}

std::optional<std::uint32_t> ServiceControl::query_state(std::string_view name) {
  namespace sh = service_host;
  if (run_by_standin(name)) return standin_service_state(std::string(name));
  auto state = show_property(name, "ActiveState");
  if (!state) return std::nullopt;
  if (*state == "active" || *state == "reloading") return sh::kStateRunning;
  if (*state == "inactive" || *state == "failed") return sh::kStateStopped;
  if (*state == "activating") return sh::kStateStartPending;
  if (*state == "deactivating") return sh::kStateStopPending;
  return std::nullopt;
}

}  // namespace platform
