// The shift catalogue that weekly rosters, company date exceptions and person schedules name by
// id: a start and an end time, an optional single break or else two to four working segments,
// and the late and early graces. A shift already used by a roster in effect or on a date up to
// today is frozen (history keeps meaning what it meant), and a shift that anything names is
// never deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kShiftSavedText = "班別已儲存（#{}）";
inline constexpr std::string_view kShiftDeletedText = "班別已刪除";

// One end of the single break as sent: `typed` when the field holds any text at all (a shift of
// segments refuses even blanks there), `minutes` none when it is blank after trimming, else the
// minute of the day ("HH:MM") or the text as unread.
struct BreakTime {
  bool typed = false;
  base::Sent<std::optional<std::int64_t>> minutes = std::nullopt;
};

// One working segment as sent, a piece of "HH:MM-HH:MM;…" trimmed: `dashed` when it holds the dash,
// then its two ends read as minutes of the day.
struct SentSegment {
  bool dashed = false;
  base::Sent<std::int64_t> start, end;
};

// A shift as the console sends it: its start, end, segments and break read as minutes of the day
// ("HH:MM"), and each grace either a number (none when left blank) or the refusal its reading
// gave, which the save meets in its turn after the segment checks.
struct ShiftForm {
  std::optional<std::int64_t> id;  // none: a new shift
  std::string name;
  base::Sent<std::int64_t> start, end;
  std::vector<SentSegment> segments;  // none when the field is blank after trimming
  BreakTime break_start, break_end;
  base::Outcome<std::optional<std::int64_t>> late_grace = std::optional<std::int64_t>{};
  base::Outcome<std::optional<std::int64_t>> early_grace = std::optional<std::int64_t>{};
};

// Creates the shift (no `id`) or replaces every field and the segments of shift `id`. Gives the
// shift's id, or the refusal or storage error's text with nothing written.
base::Outcome<std::int64_t> save_shift(db::Db& db, const ShiftForm& form);

// Removes shift `id` (none: the form's id was no number) when no roster day, date exception or
// person schedule names it.
base::Outcome<void> delete_shift(db::Db& db, std::optional<std::int64_t> id);

inline constexpr std::string_view kBadShiftIdText = "班別編號無效";

}  // namespace attendance
