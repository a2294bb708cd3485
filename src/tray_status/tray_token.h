// The proof that a call of the tray routes comes from the tray companion: a token made anew at
// every start of the service, written beside runtime.json in a file that only the service's
// account can read, and sent by the tray with each of its calls. A process that cannot read the
// file cannot make the service write anything for the tray.
#pragma once

#include <string>
#include <string_view>

#include "base/io_error.h"

namespace tray_status {

inline constexpr std::string_view kTrayTokenFile = "tray.token";
// Written in lower case, as the router keys the headers it reads.
inline constexpr std::string_view kTrayTokenHeader = "x-orvi-tray-token";

// This run's token, 64 hexadecimal digits made when first asked; empty when the system's random
// source failed (no call then passes).
const std::string& tray_token();

// Writes the token to kTrayTokenFile in `folder`, readable and writable by this account only.
base::IoStatus publish_tray_token(const std::string& folder);

// Whether `sent` is this run's token.
bool is_tray_token(std::string_view sent);

}  // namespace tray_status
