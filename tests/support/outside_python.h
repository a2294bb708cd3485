// A Python interpreter that has an outside library (openpyxl, websockets, ...) installed, for tests
// that read or drive our files and protocols with clients nobody here wrote. The system's own
// interpreter is tried after the one on the path, since the install script brings the libraries
// as distribution packages. Tests skip when neither has the library.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

inline std::optional<std::string> python_with(const std::string& module) {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c 'import " + module + "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return std::string(python);
  }
  return std::nullopt;
}

}  // namespace testing_support
