#include "platform/wake_signal.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

WakeSignal::WakeSignal() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
}

WakeSignal::~WakeSignal() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

void WakeSignal::raise() {
  // A full pipe is already readable; the byte is only a signal.
  if (write_end_ >= 0) (void)!::write(write_end_, "w", 1);
}

void WakeSignal::drain() {
  char bytes[64];
  if (read_end_ >= 0)
    while (::read(read_end_, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace platform
