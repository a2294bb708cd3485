#include <unistd.h>

#include "platform/volumes.h"

namespace platform {

// No drive letters here, so no volume qualifies and no usual folder exists; administrator
// rights are those of the superuser.
Machine host_machine_volumes() {
  Machine m;
  m.elevated = ::geteuid() == 0;
  return m;
}

}  // namespace platform
