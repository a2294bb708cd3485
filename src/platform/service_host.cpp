#include "platform/service_host.h"

#include <atomic>

#include "base/once_cell.h"

namespace platform::service_host {
namespace {

std::atomic<bool> service_mode{false};
base::OnceCell<StatusHandle> status_handle;

}  // namespace

void set_running_status_handle(StatusHandle handle) {
  if (status_handle.set(handle)) service_mode.store(true);
}

std::optional<StatusHandle> running_status_handle() {
  if (const auto* h = status_handle.get()) return *h;
  return std::nullopt;
}

bool running_as_service() { return service_mode.load(); }

void set_running_as_service_for_tests(bool on) { service_mode.store(on); }

}  // namespace platform::service_host
