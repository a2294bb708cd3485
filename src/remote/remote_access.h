// Remote access from the internet: the tunnel connector and the remote console address.
#pragma once

#include <string>

namespace remote {

// The host name of the remote console while the tunnel runs, else empty.
std::string current_remote_host();

}  // namespace remote
