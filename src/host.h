// The two long-running modes: `service` under the service manager and `serve` in the
// foreground. Both open the database, read the collection hold, seed the start-up card
// machines and bind the console listener before any worker thread starts, then start the
// workers in a fixed order.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_register.h"
#include "platform/service_host.h"
#include "server/server.h"

namespace host {

// What the `service` verb hands to the service entry: the only way the command line reaches it.
struct ServiceStartArgs {
  std::string db_path;
  std::optional<std::string> bind_address;
};

inline constexpr const char* kServiceName = "OrviAccess";

// The start steps and thread bodies the modes run, replaceable by tests that watch the order.
struct StartSteps {
  std::function<db::Result<db::Db>(const std::string& path)> open_db;
  std::function<db::Result<bool>(db::Db&)> collection_hold_active;
  std::function<db::Status(db::Db&, const std::vector<devices::StartDevice>&)> seed_configured_devices;
  std::function<std::expected<server::Listener, std::string>(db::Db&, const std::string&,
                                                             const std::optional<std::string>&)>
      bind_local_listener;
  std::function<void(std::string db_path)> recover_queue_at_start;
  std::function<void(std::string db_path)> housekeeping_loop;
  std::function<void(std::string db_path)> update_worker;
  std::function<void(server::Listener, std::string db_path, std::vector<devices::StartDevice>)> start_web_server;
  std::function<void()> refresh_companions;
  // Starts `body` on a new detached thread; `name` names the body.
  std::function<void(std::string_view name, std::function<void()> body)> spawn;
};

// The real steps and bodies.
StartSteps default_start_steps();

// Tests: the steps that the service entry uses from now on (nothing restores the default).
void use_start_steps_for_tests(StartSteps steps);

// The complete status record sent for a state: RUNNING accepts stop and shutdown, STOPPED
// nothing; other states accept nothing and ask for a 5000 ms wait.
platform::service_host::StatusRecord service_status_record(std::uint32_t state, std::uint32_t win32_exit_code);

// Sends the record; does nothing outside service mode.
void report_service_status(std::uint32_t state, std::uint32_t win32_exit_code);

// STOP and SHUTDOWN report STOP_PENDING and start the stop thread; INTERROGATE answers 0;
// anything else 120 (not implemented).
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data,
                                      void* context);

// The stop thread: 300 ms, STOPPED, then the process ends with exit code 0.
[[noreturn]] void finish_service_stop();

// Keeps the text of the last start failure for the tray ("StartError"); empty clears it.
void record_start_error(std::string_view text);

// Polls up to 60 times, 500 ms apart, until the query answers the wanted state; a failed
// query counts as a miss.
bool wait_for_service_state(const std::function<std::optional<std::uint32_t>()>& query_state, std::uint32_t wanted,
                            const std::function<void(std::chrono::milliseconds)>& sleep);

// The service entry the dispatcher runs; returns only after a failed start.
void service_main(int argc, char** argv);

// The service start after registration, with the given steps and the arguments the verb
// handed over: true once RUNNING is reported.
bool start_service(const StartSteps& steps, const ServiceStartArgs& args);

// What `serve` starts with: the database, the address to bind, the card machines to seed.
struct ServeArgs {
  std::string db_path;
  std::optional<std::string> bind_address;
  std::vector<devices::StartDevice> devices;
};

// `service`: hands the arguments to the service entry and runs under the service manager; fails
// when no service manager answers.
std::expected<void, std::string> run_as_service(const ServiceStartArgs& args);

// `serve` with the given steps: the start line of the card machines on `out`, the common start,
// the web server in the foreground. Returns only with the reason it ended.
std::expected<void, std::string> serve(const ServeArgs& args, std::FILE* out, const StartSteps& steps);

}  // namespace host
