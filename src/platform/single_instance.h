// One running copy of a program per signed-in user, and the hand-over between two copies: the
// new copy asks the running one to show itself (Show) and waits for its answer (Ack).
//
// POSIX: the copy is a lock file in the user's runtime folder held with flock; Show and Ack
// travel over a Unix-domain socket in the abstract namespace, named after the stem, the user and
// the runtime folder; only copies of the same runtime folder are ended.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// True when another copy holds the stem's lock; otherwise this process holds it from now on.
// The lock stays held until the process ends.
bool take_single_instance(const std::string& stem);

// The running copy's side of Show and Ack.
class InstanceChannel {
 public:
  explicit InstanceChannel(const std::string& stem);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Whether a new copy has asked since the last call (never blocks).
  bool show_requested();
  // Answers every copy that has asked.
  void send_ack();

 private:
  int listen_fd_ = -1;
  std::vector<int> waiting_;
};

// The new copy's side: false when no running copy could be reached or it did not answer in time.
bool request_show(const std::string& stem, std::chrono::milliseconds wait);

// Ends every other process of this user and runtime folder whose program file name is `image_name`.
void kill_other_copies(const std::string& image_name);

}  // namespace platform
