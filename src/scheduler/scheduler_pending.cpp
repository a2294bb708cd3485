#include "scheduler/scheduler.h"

namespace scheduler {

// Filled by the program entry's scheduler: no scheduled pass runs yet.
void schedule_loop(db::Connect) {}

}  // namespace scheduler
