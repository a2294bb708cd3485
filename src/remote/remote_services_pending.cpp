#include "remote/remote_services.h"

namespace remote {

// Filled by remote access: until then no tunnel connector runs.
void remote_url_service(const std::string&) {}

// Filled by remote access: until then no branch-host link is kept.
void branch_host_supervisor(const std::string&) {}

}  // namespace remote
