#include "remote/remote_services.h"

namespace remote {

// Filled by the branch link: until then no branch-host link is kept.
void branch_host_supervisor(const std::string&) {}

}  // namespace remote
