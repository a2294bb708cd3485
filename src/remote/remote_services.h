// The two long-lived threads of remote access that the housekeeping loop starts.
#pragma once

#include <string>

namespace remote {

// Keeps the tunnel connector running and serves the shared remote port; never returns.
void remote_url_service(const std::string& db_path);

// Keeps the branch-host link up while this PC is a branch host; never returns.
void branch_host_supervisor(const std::string& db_path);

}  // namespace remote
