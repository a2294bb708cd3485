#include "platform/volumes.h"

#include <atomic>

namespace platform {

Machine host_machine_volumes();

namespace {

std::atomic<const Machine*> fake{nullptr};

}  // namespace

Machine machine_volumes() {
  if (const Machine* f = fake.load()) return *f;
  return host_machine_volumes();
}

void set_machine_volumes_for_tests(const Machine* fake_or_null) { fake.store(fake_or_null); }

}  // namespace platform
