// Starting a program when the user signs in.
#pragma once

#include <string>

namespace platform {

// Registers `program_path` under `name` to start at the user's logon, replacing an earlier
// registration; false when it could not be written. Windows: the user's Run key (through
// reg.exe). POSIX: an autostart entry ~/.config/autostart/<name>.desktop.
bool register_logon_start(const std::string& name, const std::string& program_path);

}  // namespace platform
