// The process's peak resident size, for benchmarks that report what a read costs in memory.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace bench_memory {

// The kernel's high-water mark of this process's resident size, in MB.
inline double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Starts the high-water mark again from the present size.
inline void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

}  // namespace bench_memory
