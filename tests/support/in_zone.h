// A test body run in a named time zone: the process's zone is set on construction and its own
// restored on destruction (the host of the suite runs in UTC, the sites in Asia/Taipei).
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace testing_support {

class InZone {
 public:
  explicit InZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  InZone(const InZone&) = delete;
  InZone& operator=(const InZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace testing_support
