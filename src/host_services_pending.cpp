// Placeholders for the operations of subsystems that are not part of this build yet. Each body
// is empty on purpose and says which subsystem fills it; none pretends to do the work.
#include "host_services.h"

namespace jobs {
// Filled by device synchronisation jobs: no apply worker runs yet.
void apply_queue_supervisor(std::string) {}
}  // namespace jobs

namespace fingerprints {
// Filled by the fingerprint jobs of the card-machine protocol: none is served yet.
void fingerprint_job_supervisor(std::string) {}
}  // namespace fingerprints

namespace scheduler {
// Filled by the program entry's scheduler: no scheduled pass runs yet.
void schedule_loop(std::string) {}
}  // namespace scheduler

namespace punch_export {
// Filled by punch export: no punch file is written yet, so no date needs keeping.
void auto_punch_export_worker(std::string) {}
void queue_punch_export_date(std::string) {}
}  // namespace punch_export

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

