// What a desktop program shows and is told when there is no desktop: shown things become lines
// of a log ($ORVI_TRAY_LOG, else standard error), and events come from script files that a test
// or an operator appends lines to; each line is taken once, in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::headless {

// Appends one line to the log.
void log_line(std::string_view line);

// Lines of the script named by the environment variable that were added since the last call.
std::vector<std::string> new_script_lines(const char* variable);

}  // namespace platform::headless
