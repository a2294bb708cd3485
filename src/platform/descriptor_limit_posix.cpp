#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <limits>

namespace platform {

std::uint64_t raise_descriptor_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return descriptor_limit();
  if (l.rlim_cur != l.rlim_max) {
    rlimit raised = l;
    raised.rlim_cur = l.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return descriptor_limit();
  }
  return descriptor_limit();
}

std::uint64_t descriptor_limit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(l.rlim_cur);
}

}  // namespace platform
