// The operating system's own identifier of this machine (the registry's MachineGuid on Windows,
// /etc/machine-id on Linux): stable across restarts and program updates.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The identifier as the system keeps it (white space and trailing NULs removed); none when it
// cannot be read, is empty or is longer than 255 bytes.
std::optional<std::string> machine_guid();

// Tests: read the identifier from this file instead (none goes back to the system's).
void use_machine_id_file_for_tests(std::optional<std::string> path);

}  // namespace platform
