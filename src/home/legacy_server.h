// Whether the older software's server (McuServer.exe) still runs on this computer: event
// collection stays held until it has stopped, so that the two never drain the card machines.
#pragma once

#include <expected>
#include <string>

#include "base/refusal.h"

namespace home {

// True or false, or the text that says why it could not be determined.
base::Outcome<bool> legacy_server_running();

}  // namespace home
