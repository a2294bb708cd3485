// Opens a web address in the user's default browser, without waiting for it. The address
// reaches the opener as one argument, never through a shell.
#pragma once

#include <string>

namespace platform {

// False when the opener could not be started (nothing is shown then).
bool open_url(const std::string& url);

}  // namespace platform
