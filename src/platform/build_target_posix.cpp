#include "platform/build_target.h"

namespace platform {

const char* build_platform_name() {
#if defined(__x86_64__)
  return "linux-x64";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-unknown";
#endif
}

const char* build_os_name() { return "linux"; }

const char* program_file_suffix() { return ""; }

}  // namespace platform
