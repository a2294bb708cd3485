#include "remote/remote_access.h"

namespace remote {

// Filled by the remote-access connector: no tunnel runs yet, so there is no remote host.
std::string current_remote_host() { return {}; }

}  // namespace remote
