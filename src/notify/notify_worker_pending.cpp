#include "notify/notify_worker.h"

namespace notify {

// Filled by notifications: until then nothing is queued or sent.
void notify_worker_round(const std::string&, const std::string&, std::uint64_t) {}

}  // namespace notify
