// Files that the program may not write. The service runs under an account that file permissions
// bind; tests often run as root, whom they do not. `without_permission_override` runs a function
// on a thread of its own whose rights file permissions bind as they bind that account (the
// threads and programs it starts inherit this), so that a file made read-only with chmod is
// read-only to it.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace testing_support {

inline void without_permission_override(const std::function<void()>& fn) {
  std::thread t([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    // Out of the bounding set too, so that a program started from here does not get them back.
    for (int cap : kOverrides) (void)::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    if (::syscall(SYS_capget, &header, data) == 0) {
      for (int cap : kOverrides) data[0].effective &= ~(1u << cap);
      (void)::syscall(SYS_capset, &header, data);
    }
    fn();
  });
  t.join();
}

// Makes the database file and its write-ahead log read-only (or writable again) for everybody.
// The log turns writable before the file and read-only after it, so that a connection opened
// meanwhile never finds the file writable and its log not (it would take the log read-only).
inline void set_database_writable(const std::string& path, bool writable) {
  static constexpr const char* kOpening[] = {"-wal", ""};
  static constexpr const char* kClosing[] = {"", "-wal"};
  for (const char* suffix : writable ? kOpening : kClosing) {
    const std::string file = path + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    ::chmod(file.c_str(), writable ? 0644 : 0444);
  }
}

}  // namespace testing_support
