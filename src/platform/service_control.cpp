#include "platform/service_control.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<ServiceControl*> fake{nullptr};

}  // namespace

ServiceControl& service_control() {
  static ServiceControl host;
  if (ServiceControl* f = fake.load()) return *f;
  return host;
}

void set_service_control_for_tests(ServiceControl* fake_or_null) { fake.store(fake_or_null); }

}  // namespace platform
