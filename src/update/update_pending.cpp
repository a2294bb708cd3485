#include "update/update.h"

namespace update {

// Filled by cloud services and updates: no update is looked for or installed yet.
void update_worker(db::Connect) {}

// Filled by cloud services and updates: this build trusts no update-signing key yet.
std::vector<std::string> trusted_update_keys() { return {}; }

// Filled by cloud services and updates: this build carries no development signing key.
std::optional<std::string> development_update_key() { return std::nullopt; }

}  // namespace update
