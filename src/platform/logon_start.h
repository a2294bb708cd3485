// Starting a program when the user signs in.
#pragma once

#include <string>

namespace platform {

// Registers `program_path` under `name` to start at the user's logon, replacing an earlier
// registration; false when it could not be written. Windows: the user's Run key (through
// reg.exe). POSIX: an autostart entry ~/.config/autostart/<name>.desktop.
bool register_logon_start(const std::string& name, const std::string& program_path);

// The Exec value of an autostart entry that starts exactly `program_path`, without arguments.
std::string desktop_exec_argument(const std::string& program_path);

}  // namespace platform
