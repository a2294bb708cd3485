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

// The messages of a run row of a card machine the job could not reach, for what waits there
// besides its people.
inline constexpr std::string_view kZonesAndLiftWaiting = "時段／假日、樓層待套用";
inline constexpr std::string_view kZonesWaiting = "時段／假日待套用";
inline constexpr std::string_view kLiftWaiting = "樓層待套用";

db::Status insert_run_row(db::Db& db, std::int64_t job, std::string_view device_key, std::string_view status,
                          std::int64_t pending, std::string_view message);

}  // namespace jobs
