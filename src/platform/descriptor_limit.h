// The process's limit of open descriptors: every connection, file and database connection takes
// one, and a service that runs out can no longer accept connections.
#pragma once

#include <cstdint>

namespace platform {

// Raises the soft limit to the hard limit; the soft limit in force after (the old one when it
// could not be raised).
std::uint64_t raise_descriptor_limit();

// The soft limit in force now; none known gives the largest value.
std::uint64_t descriptor_limit();

}  // namespace platform
