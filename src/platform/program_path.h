// The full path of the running program file.
#pragma once

#include <expected>
#include <string>

namespace platform {

// The system's text when it cannot be found.
std::expected<std::string, std::string> running_program_path();

// Tests: the path to answer (empty restores the host's).
void set_running_program_path_for_tests(std::string path);

}  // namespace platform
