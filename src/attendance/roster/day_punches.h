// The punches of one person's attendance day and the overtime figures drawn from them. A day's
// punches are what the card machines recorded plus the approved corrections, each standing for a
// punch the person forgot; which of them opens and closes the day depends on whether the card
// machines told directions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// The source shown for an approved correction: its id and the punch's side.
inline constexpr std::string_view kCorrectionSourceFormat = "人工補登 #{}（{}）";

struct DayPunch {
  std::string date;       // "YYYY-MM-DD"
  std::string time;       // "HH:MM"
  std::string source;     // the punch's source, or "人工補登 #7（下班卡）" for a correction
  std::string direction;  // "in", "out" or empty
  bool correction = false;
};

// Ordered by date and time, recorded punches before corrections at the same moment. `directions`
// has one entry per punch: their directions when some recorded punch has one (direction mode),
// else empty texts (first/last mode).
struct DayPunches {
  std::vector<DayPunch> punches;
  std::vector<std::string> directions;
};

// The punches of attendance day `d` (`d1` the next date, `cutoff` the day cutoff): recorded on
// `d` after the cutoff or on `d1` at or before it, and the approved corrections of the current
// occupant for that day. `corrections_possible` false says the caller knows the day holds no
// correction of the position, which saves reading them.
base::Outcome<DayPunches> load_day_punches(db::Db& db, std::uint32_t user_no, std::string_view d,
                                           std::string_view d1, std::string_view cutoff,
                                           bool corrections_possible = true);

// The recorded punches of attendance day `d` of everybody in `users` with any, each position's as
// load_day_punches reads them before the corrections: for evaluating a whole staff's day, one read
// in place of one per person. A large staff's day holds many punches at once and few distinct
// texts, so each punch names its texts by their place in `texts`.
struct RecordedDayPunches {
  struct Punch {
    std::uint32_t user_no = 0;
    bool next_date = false;  // on `d1`, else on `d`
    std::uint32_t time = 0, source = 0, direction = 0;
  };
  std::string d, d1;
  std::vector<Punch> punches;  // ascending position
  std::vector<std::string> texts;
};
base::Outcome<RecordedDayPunches> load_everybody_recorded_punches(db::Db& db, std::string_view d,
                                                                  std::string_view d1, std::string_view cutoff);
// The position's punches of such a read, in their order.
std::vector<DayPunch> recorded_punches_of(const RecordedDayPunches& everybody, std::uint32_t user_no);
// load_day_punches with the recorded punches already read.
base::Outcome<DayPunches> with_corrections(db::Db& db, std::uint32_t user_no, std::string_view d,
                                           std::string_view d1, std::string_view cutoff,
                                           std::vector<DayPunch> recorded, bool corrections_possible = true);

struct FirstLast {
  bool first_found = false;
  std::size_t first = 0;
  bool last_found = false;
  std::size_t last = 0;
  bool direction_mode = false;
};
// In direction mode the first "in" and the last "out"; otherwise the first and the last punch.
FirstLast pick_first_last_punch(std::size_t count, const std::vector<std::string>& directions);

// The punch's time, or empty when not found.
std::string punch_time_text(bool found, std::size_t index, const std::vector<DayPunch>& punches);

// {"date":…,"time":…,"source":…,"direction":…} per punch, into the array being written.
void write_punches(base::json::Writer& w, const std::vector<DayPunch>& punches,
                   const std::vector<std::string>& directions);
// The same joined by commas, without brackets.
std::string punches_json(const std::vector<DayPunch>& punches, const std::vector<std::string>& directions);

// Minute spans on the work-day timeline, end exclusive; start >= end is empty.
using Interval = std::pair<std::int64_t, std::int64_t>;

// Merged, sorted, without empty spans; touching spans merge.
std::vector<Interval> union_intervals(std::vector<Interval> intervals);

inline constexpr std::string_view kUnusableOvertimeFormat = "加班申請 #{} 時間無效，未計入";

// The approved overtime windows of the current occupant for work date `d`: an end at or before
// the start lies on the next day. An approved request whose stored times do not read or are
// equal has no window; it is listed apart so the day can say it was left out rather than one
// such row taking down every board that shows the day.
struct ApprovedOvertime {
  std::vector<Interval> windows;
  std::vector<std::int64_t> unusable_ids;
};
base::Outcome<ApprovedOvertime> approved_overtime(db::Db& db, std::uint32_t user_no, std::string_view d);

// The approved overtime minutes: the length of the windows' union.
std::int64_t approved_overtime_minutes(const ApprovedOvertime& overtime);
base::Outcome<std::int64_t> approved_overtime_minutes(db::Db& db, std::uint32_t user_no,
                                                      std::string_view d);

// How many approved overtime minutes were worked: the punches paired in time order as worked
// spans, intersected with the windows. 0 for an odd count, fewer than two punches, or any punch
// off the day's timeline (`d1` empty when the calendar has no next date).
std::int64_t overtime_overlap_minutes(std::string_view d, std::string_view d1, const std::vector<DayPunch>& punches,
                                      const ApprovedOvertime& overtime);
base::Outcome<std::int64_t> overtime_overlap_minutes(db::Db& db, std::uint32_t user_no,
                                                     std::string_view d,
                                                     const std::vector<DayPunch>& punches);

}  // namespace attendance
