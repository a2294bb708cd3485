// Fingerprint jobs: the queue of fingerprint template reads and writes on the card machines.
#pragma once

#include <string>

#include "db/connect.h"

namespace fingerprints {

// Thread body, started by event collection: puts interrupted fingerprint items into review, then
// serves fingerprint jobs.
void fingerprint_job_supervisor(db::Connect connect);

}  // namespace fingerprints
