// Outside programs run without a window: looked up by bare name in this program's own folder,
// then the system folders and PATH, never in the current folder (a file dropped there must not
// run in its place).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The full path of the program `name`, none when it is found nowhere.
std::optional<std::string> find_hidden_program(std::string_view name);

struct HiddenRun {
  int exit_code = -1;
  std::string output;  // standard output as read; error output is dropped
};

// Runs the program to its end with its output captured. The error is the system's text (not
// found, cannot start).
std::expected<HiddenRun, std::string> run_hidden_capture(std::string_view name, const std::vector<std::string>& args);

// Runs the program to its end, writing `input` (when given) to its standard input and closing it;
// gives the exit code. The error is the system's text, or a short write.
std::expected<int, std::string> run_hidden_wait(std::string_view name, const std::vector<std::string>& args,
                                                const std::optional<std::string>& input = std::nullopt);

// Starts the program and leaves it running; false when it could not be started.
bool run_hidden_detached(std::string_view name, const std::vector<std::string>& args);

// Tests: the folder that stands for this program's own folder (empty restores it).
void set_hidden_program_folder_for_tests(std::string folder);

}  // namespace platform
