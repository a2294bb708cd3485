// Whether the older software's server (McuServer.exe) still runs on this computer: event
// collection stays held until it has stopped, so that the two never drain the card machines.
#pragma once

#include <expected>
#include <string>

namespace home {

// True or false, or the text that says why it could not be determined.
std::expected<bool, std::string> legacy_server_running();

}  // namespace home
