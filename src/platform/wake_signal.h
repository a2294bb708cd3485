// A signal one thread raises and another waits for beside a socket, so that a loop blocked on
// network input also wakes the moment work for it arrives elsewhere. The POSIX form is a
// non-blocking pipe; a Windows form would use a loopback socket pair, since it polls sockets only.
#pragma once

namespace platform {

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Makes pollable() readable until the next drain(); raising it again meanwhile is harmless.
  void raise();
  void drain();
  // For poll() with POLLIN; -1 when none could be made, which poll() leaves aside.
  int pollable() const { return read_end_; }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace platform
