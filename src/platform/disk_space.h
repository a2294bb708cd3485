// The free bytes the calling user may still write on the volume that holds a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// None when the system cannot say.
std::optional<std::uint64_t> free_bytes_for_caller(const std::string& path);

// Tests: the answer to give (a null outer optional restores the host's).
void set_free_bytes_for_tests(std::optional<std::optional<std::uint64_t>> answer);

}  // namespace platform
