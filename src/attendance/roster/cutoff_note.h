// The note that tells an administrator which shifts the attendance day cutoff cuts. A punch after
// the cutoff belongs to the next attendance day, so a night shift that ends after it leaves its
// own day without an out-punch (缺下班卡) and its closing punch alone on the next; a punch at or
// before the cutoff belongs to the day before, so a shift that starts before the cutoff, or so
// soon after it that its in-punch comes before it, loses its in-punch to the day before. The day
// rule stays as it is; the note names the shifts and a cutoff that would hold them: after the
// latest end of a night shift, with time for the out-punch, and before the earliest start.
// Approved overtime that runs on into the next morning (across midnight, or after the night shift
// the person works that day) moves the out-punch there too: the note names it when it ends after
// the cutoff, and the cutoff offered falls after it.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// The note for the shifts of the catalogue that cross midnight and end after `cutoff` on the next
// morning, and for those that start less than 15 minutes after it (or at or before it), and for
// the approved overtime of the months not closed that ends on the next morning after it; only for
// those shifts in `only` (and the overtime of their days) when it is given (the shifts a day
// uses). The cutoff offered is worked out from the whole catalogue and all such overtime, so
// every page offers the same one. Empty when nothing is named, or when `cutoff` is not a clock time.
base::Outcome<std::string> cutoff_note(db::Db& db, std::string_view cutoff,
                                       const std::set<std::int64_t>* only = nullptr);

// The same with the stored cutoff; a cutoff that cannot be read gives no note.
base::Outcome<std::string> stored_cutoff_note(db::Db& db, const std::set<std::int64_t>* only = nullptr);

}  // namespace attendance
