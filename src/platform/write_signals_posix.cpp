#include "platform/write_signals.h"

#include <signal.h>

namespace platform {

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
