/*
 * Keeps four process-wide cells behind plain functions: two atomic flags that can be read or
 * changed at run time, and two cells that keep the first value stored. Storing the status handle
 * also turns on the service flag.
 */
#include "service_state.h"

#include "base/once_cell.h"

namespace service_state {
namespace {
std::atomic<bool> service_mode{false};
std::atomic<bool> hold{false};
base::OnceCell<ServiceStartArgs> start_args;
base::OnceCell<platform::service_host::StatusHandle> status_handle;
}  // namespace

void mark_running_as_service() { service_mode.store(true); }
bool running_as_service() { return service_mode.load(); }
std::atomic<bool>& collection_hold_flag() { return hold; }

bool store_service_start_args(ServiceStartArgs args) { return start_args.set(std::move(args)); }
const ServiceStartArgs* service_start_args() { return start_args.get(); }

void set_service_status_handle(platform::service_host::StatusHandle handle) {
  // A second handle is dropped and leaves the flag as it is.
  if (status_handle.set(handle)) mark_running_as_service();
}

std::optional<platform::service_host::StatusHandle> service_status_handle() {
  if (const auto* h = status_handle.get()) return *h;
  return std::nullopt;
}

}  // namespace service_state
