// The rows every job builder writes: the job itself and the per-card-machine run row the console's
// progress view reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace jobs {

// The new job's id.
db::Result<std::int64_t> insert_job(db::Db& db, std::string_view label, std::optional<std::int64_t> actor);

db::Status insert_run_row(db::Db& db, std::int64_t job, std::string_view device_key, std::string_view status,
                          std::int64_t pending, std::string_view message);

}  // namespace jobs
