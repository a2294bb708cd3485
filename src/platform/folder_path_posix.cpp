/*
 * Takes a path as absolute when it starts with a slash; an empty path is not.
 */
#include "platform/folder_path.h"

namespace platform {

bool is_absolute_host_path(std::string_view path) { return path.starts_with('/'); }

}  // namespace platform
