// The day board's rows kept between evaluations: one person's row of one date as it was last
// evaluated, with what the board counts beside it. Triggers count every change that can alter a
// row (attendance_eval_watch) except a new punch, which is found by its row number so that the
// event store pays no extra write for it: a board drops what changed since the rows were kept, and a row
// that depended on the time of day is served only until the first minute at which any of its
// comparisons with the clock turns. Shared by every connection to the same database file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "attendance/evaluation_depth.h"
#include "attendance/roster_day.h"
#include "base/json.h"
#include "db/sqlite.h"

namespace attendance {

enum class DayRowKind { workbench, roster, unassigned };

struct DayOutcome {
  DayRowKind kind = DayRowKind::unassigned;
  std::optional<base::json::Value> workbench;  // the workbench row, decorated as served
  RosterDayResult roster;                      // the roster kinds' result
  std::string text;                            // the workbench row as served
};

struct KeptDaysFile;

// One board's use of the kept rows, opened inside the board's read snapshot. It serves and keeps
// nothing when the connection holds uncommitted writes, when the database is not a file, or
// when what is kept is newer than the snapshot.
class KeptDays {
 public:
  KeptDays() = default;
  std::shared_ptr<const DayOutcome> find(std::uint32_t user_no, base::Date date, std::int64_t now) const;
  void keep(std::uint32_t user_no, base::Date date, std::shared_ptr<const DayOutcome> outcome,
            const ClockWatch& watch) const;

 private:
  friend std::expected<KeptDays, std::string> open_kept_days(db::Db& db);
  std::shared_ptr<KeptDaysFile> file_;
  std::int64_t seq_ = 0;
  std::int64_t punch_top_ = 0;
};

std::expected<KeptDays, std::string> open_kept_days(db::Db& db);

// Counts a change of the position's rows that no trigger sees: a card event linked to a punch
// that was already stored (the link's direction can change how the punch reads).
db::Status note_position_changed(db::Db& db, std::uint32_t user_no);

// Test seam: with false, boards evaluate every row afresh and keep nothing.
void set_kept_days_enabled_for_tests(bool enabled);

}  // namespace attendance
