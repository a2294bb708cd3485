// Control of an installed service from outside it: reach the service manager, open the service,
// ask it to stop or start, read its state. States use the values of platform/service_host.h.
// On POSIX the manager is the one that runs the service: the program's own stand-in
// (platform/service_manager.h) for a service registered with it, else systemd, whose unit
// "<name>.service" is driven through systemctl. One object serves the process; tests put a fake
// in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // The system's text when the manager cannot be reached.
  virtual std::expected<void, std::string> connect_manager();
  // The system's text when the service is not installed or cannot be opened.
  virtual std::expected<void, std::string> open_service(std::string_view name);
  // Asks without waiting; whether the manager accepted is not reported.
  virtual void request_stop(std::string_view name);
  virtual void request_start(std::string_view name);
  // The current state (service_host::kState*), none when the query fails.
  virtual std::optional<std::uint32_t> query_state(std::string_view name);
};

// The object in use.
ServiceControl& service_control();

// Tests: the fake to use until this is called again with null.
void set_service_control_for_tests(ServiceControl* fake_or_null);

}  // namespace platform
