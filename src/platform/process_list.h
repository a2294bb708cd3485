// Whether a program of a given image name runs on this computer, from the system's process list.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

struct ProcessListFault {
  bool list_failed = false;  // the list was produced but reported failure (not the start)
  std::string text;          // the system's text when the list could not be read at all
};

// True when a running process's image name, compared without letter case, is `image_name`.
std::expected<bool, ProcessListFault> program_running(std::string_view image_name);

// Tests: where the POSIX list is read from instead of /proc; empty restores /proc.
void set_process_list_root_for_tests(std::string root);

}  // namespace platform
