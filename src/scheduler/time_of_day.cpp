#include "scheduler/scheduler.h"

namespace scheduler {

bool is_valid_hhmm(std::string_view t) {
  if (t.size() != 5 || t[2] != ':') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u})
    if (t[i] < '0' || t[i] > '9') return false;
  const int hour = (t[0] - '0') * 10 + (t[1] - '0');
  const int minute = (t[3] - '0') * 10 + (t[4] - '0');
  return hour <= 23 && minute <= 59;
}

}  // namespace scheduler
