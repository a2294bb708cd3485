// What the workspace read and the workspace edits share beyond the public interface.
#pragma once

#include <string>
#include <vector>

#include "timezones/workspace.h"

namespace timezones {

// The workspace token of state already read in the caller's transaction.
std::string token_of(const std::vector<Zone>& rows, const std::vector<Editor>& editors,
                     const std::vector<ZoneUser>& users, const RetiredMap& retired);

}  // namespace timezones
