#include "fingerprints/fingerprint_jobs.h"

namespace fingerprints {

// Filled by the fingerprint jobs of the card-machine protocol: until then there is no job.
db::Result<std::string> fingerprint_job_list(db::Db&) { return std::string(R"({"ok":true,"jobs":[]})"); }

}  // namespace fingerprints
