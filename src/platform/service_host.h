// The service manager seen from inside the service: the dispatcher that runs the service
// entry, the control handler registration and the status reports.
//
// The values are those of the Windows service control manager. On POSIX the program runs as
// a foreground service under a service manager (systemd), recognised by the environment:
// ORVI_ACCESS_SERVICE=1, NOTIFY_SOCKET, or INVOCATION_ID with init as the parent process.
// Stop and shutdown controls arrive as SIGTERM (STOP) and SIGINT (SHUTDOWN) and reach the
// registered control handler on the dispatcher thread, as a control handler would be called
// there. Status reports are kept by a recorder that tests read, and reach the manager that started
// the process as that manager reads them: the program's own stand-in (platform/service_manager.h)
// from the file it names in ORVI_ACCESS_SERVICE_STATUS_FILE, systemd through its notification
// socket (ready once RUNNING, stopping once STOP_PENDING), so that either tells a service still
// opening its database from one that has failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace platform::service_host {

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

inline constexpr std::uint32_t kStateStopped = 1;
inline constexpr std::uint32_t kStateStartPending = 2;
inline constexpr std::uint32_t kStateStopPending = 3;
inline constexpr std::uint32_t kStateRunning = 4;

// How long a start is waited for while the service manager reports it start pending (the process
// alive, the service still opening its database before it listens): a large site's first start
// after an upgrade may rebuild tables for minutes. A start that fails ends it at once.
inline constexpr std::chrono::minutes kSlowStartLimit{30};

inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

// The file in which a service started by the stand-in reports its state: the process id and the
// state in decimal, separated by a space, a line feed after them.
inline constexpr const char* kStatusFileEnv = "ORVI_ACCESS_SERVICE_STATUS_FILE";

inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;

// One complete status report.
struct StatusRecord {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;
  bool operator==(const StatusRecord&) const = default;
};

// Handle returned by the registration; reports go through it.
struct StatusHandle {
  int id = 0;
};

using ServiceEntry = void (*)(int argc, char** argv);
using ControlHandler = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                         void* context);

// True when a service manager started this process (see the file comment).
bool started_by_service_manager();

// Connects to the service manager and runs `entry` for the service `name` on a thread of its
// own while the calling thread delivers controls. Returns false at once when there is no
// service manager. Returns true after `entry` has returned; on POSIX, when the last report
// before that was STOPPED with a non-zero exit code, the process ends with that code instead,
// as the service manager would record it.
bool start_service_dispatcher(const char* name, ServiceEntry entry);

// Registers the control handler of the running service `name`; none outside the dispatcher.
std::optional<StatusHandle> register_control_handler(const char* name, ControlHandler handler);

// Sends one status report. False when the handle is not the registered one.
bool set_service_status(StatusHandle handle, const StatusRecord& record);

// Every report sent in this process, oldest first.
std::vector<StatusRecord> recorded_status_reports();

// The status handle of the running service, stored once by the service entry right after its
// registration; storing it also marks the process as running as a service. Registry writes and
// the updater happen only then, never in the foreground console mode.
void set_running_status_handle(StatusHandle handle);
std::optional<StatusHandle> running_status_handle();
bool running_as_service();
// Tests: behave as the running service without a registration, or stop doing so (the mark is
// process-wide: a test that sets it clears it, or the tests after it run as the service).
void set_running_as_service_for_tests(bool on);

// Tests: called with every report as it is sent (an empty function removes it).
void set_status_observer_for_tests(std::function<void(const StatusRecord&)> observer);

}  // namespace platform::service_host
