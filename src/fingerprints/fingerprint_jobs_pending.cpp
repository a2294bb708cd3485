#include "fingerprints/fingerprint_jobs.h"

namespace fingerprints {

// Filled by the fingerprint jobs of the card-machine protocol: none is served yet.
void fingerprint_job_supervisor(db::Connect) {}

}  // namespace fingerprints
