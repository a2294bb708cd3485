// Placeholders for the operations of subsystems that are not part of this build yet. Each body
// is empty on purpose and says which subsystem fills it; none pretends to do the work.
#include "host_services.h"

namespace event {
// Filled by event collection: no queue recovery, supervisors or event workers run yet.
void recover_queue_at_start(std::string) {}
}  // namespace event

namespace housekeeping {
// Filled by the housekeeping loop: no housekeeping pass runs yet.
void housekeeping_loop(std::string) {}
}  // namespace housekeeping

namespace update {
// Filled by cloud services and updates: no update is looked for or installed yet.
void update_worker(std::string) {}
// Filled by cloud services and updates: this build trusts no update-signing key yet.
std::vector<std::string> trusted_update_keys() { return {}; }
// Filled by cloud services and updates: this build carries no development signing key.
std::optional<std::string> development_update_key() { return std::nullopt; }
}  // namespace update

namespace companions {
// Filled by the companion files refresh: no companion file is written yet.
void refresh_companions() {}
}  // namespace companions

