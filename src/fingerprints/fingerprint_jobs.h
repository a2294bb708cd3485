// Fingerprint jobs: the queue of fingerprint template reads and writes on the card machines.
#pragma once

#include <string>

#include "db/connect.h"
#include "db/sqlite.h"

namespace fingerprints {

// Thread body, started by event collection: puts interrupted fingerprint items into review, then
// serves fingerprint jobs.
void fingerprint_job_supervisor(db::Connect connect);

// The JSON text of the fingerprint batch jobs: "jobs", each with "id", "label", "total",
// "created_at", "review", "paused", "failed", "skipped" and "active".
db::Result<std::string> fingerprint_job_list(db::Db& db);

}  // namespace fingerprints
