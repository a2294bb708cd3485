// A closed month's stored workbench rows, as the day evaluation reads them. The latest closed
// version's head comes from an index that holds it, so the snapshot's pages are never walked for
// it; the snapshot's text is checked against its digest once, its rows are found by one scan of
// the text, and a row is read into a record only when it is asked for: a large staff's month is
// tens of megabytes of text and many times that as values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/day/day_record.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

struct CloseHead {
  std::int64_t version = 0;
  std::string sha256;
};

// The month's ("YYYY-MM") latest closed version, none while the month is open.
base::Outcome<std::optional<CloseHead>> latest_close_head(db::Db& db, std::string_view month);

// The rows of one checked snapshot.
struct CloseRowMap;

// The version's rows, checked against its digest, or why nothing of it may be shown. Kept for
// the outermost evaluation on this thread, and for later evaluations on any connection to the
// same file while the kept rows' watch has counted no change for everybody (which every write
// of the closes is).
base::Outcome<std::shared_ptr<const CloseRowMap>> checked_close_rows(db::Db& db, const std::string& month,
                                                                     const CloseHead& head);

// The stored workbench row of the person on the day ("YYYY-MM-DD"), none when the snapshot
// holds none.
base::Outcome<std::optional<DayRecord>> stored_close_row(const CloseRowMap& rows, std::int64_t person_id,
                                                         const std::string& day);

}  // namespace attendance
