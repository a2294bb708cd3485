// Verbs that prepare and inspect a database without the service: init-db, import-users,
// import-punches, show, reset-admin, version and build-info.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/dispatcher.h"

namespace cli {

VerbResult init_db_verb(const Args& rest, Io& io);
VerbResult import_users_verb(const Args& rest, Io& io);
VerbResult import_punches_verb(const Args& rest, Io& io);
VerbResult show_verb(const Args& rest, Io& io);
VerbResult reset_admin_verb(const Args& rest, Io& io);
VerbResult version_verb(const Args& rest, Io& io);
VerbResult build_info_verb(const Args& rest, Io& io);

// The five key=value lines of build-info, given the trusted update keys and the development
// key this build knows (if any).
std::vector<std::string> build_info_lines(const std::vector<std::string>& trusted_keys,
                                          const std::optional<std::string>& development_key);

// The revision the program was built from: 40 hexadecimal digits.
const char* build_commit();

}  // namespace cli
