// The weekly roster model's evaluation of one person's attendance day: the day's schedule and
// kind, its punches and request figures, lateness and early leaving against the shift (moved by
// partial-day leave), one status word from the shift times and the local clock, warnings about
// short rest and long runs of working days, and the day row the boards show. A person without a
// roster assignment gets the simpler unassigned row.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "attendance/day_schedule.h"
#include "attendance/roster/day_punches.h"
#include "attendance/roster/person_day_detail.h"
#include "attendance/roster/roster_record.h"
#include "attendance/shifts.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// The status words of a day row.
inline constexpr std::string_view kWordDone = "已打卡";
inline constexpr std::string_view kWordInProgress = "進行中";
inline constexpr std::string_view kWordOnBreak = "休息中";
inline constexpr std::string_view kWordNotStarted = "尚未上班";
inline constexpr std::string_view kWordNoPunch = "未打卡";
inline constexpr std::string_view kWordMissingIn = "缺上班卡";
inline constexpr std::string_view kWordMissingOut = "缺下班卡";
inline constexpr std::string_view kWordSegmentReview = "多段打卡待覆核";
inline constexpr std::string_view kWordLeave = "請假";
inline constexpr std::string_view kWordLeaveWorked = "請假日有打卡";
inline constexpr std::string_view kWordPartLeave = "部分請假";
inline constexpr std::string_view kWordPartLeavePending = "部分請假待覆核";
inline constexpr std::string_view kWordPartMissing = "部分未打卡";
inline constexpr std::string_view kWordShiftUnconfirmed = "班別待確認";
inline constexpr std::string_view kWordRest = "休息日";
inline constexpr std::string_view kWordRestWorked = "休息日有打卡";
inline constexpr std::string_view kWordUnassigned = "未排班";
inline constexpr std::string_view kWordUnassignedWorked = "未排班有打卡";

inline constexpr std::string_view kBadShiftStartText = "班別上班時間無效";
inline constexpr std::string_view kBadShiftEndText = "班別下班時間無效";
inline constexpr std::string_view kUnassignedDayType = "尚未指派班表";

// A person's pending and approved leave requests covering the date.
struct LeaveDayFigures {
  std::uint64_t pending = 0;
  std::uint64_t approved = 0;
  double pending_units = 0;
  double approved_units = 0;
  std::string label;  // leave type names, each once, joined with "、"
};

// What is the same for every person of one evaluation.
struct DayContext {
  base::Date d;
  std::string d_text;
  std::string d1_text;
  std::string cutoff;
  std::int64_t min_rest_minutes = 660;
  std::int64_t max_consecutive_days = 6;
  std::int64_t now = 0;  // the local clock in minutes since 1970-01-01 00:00 local
};

struct PersonOfDay {
  std::uint32_t user_no = 0;
  std::string name;
  LeaveDayFigures leave;
};

// One evaluated row: its record and the record's text as the board serves it.
struct RosterDayResult {
  std::string row;
  RosterDayRecord record;
};

// How many people's punches an evaluation reads one by one before it reads the whole day's.
inline constexpr std::size_t kPunchReadsBeforeWholeDay = 256;

// Evaluates the people of one date. It reads the staff's current roster assignments and the
// personal entries of the weeks before the date once, and keeps each roster's day, each shift
// row, shift object and segment count it has read, so that a roster costs its reads once per
// evaluation and not once per person (the rest-gap and consecutive-days walks look back up to
// 30 days for every person).
class RosterDayEvaluator {
 public:
  RosterDayEvaluator(db::Db& db, const DayContext& day) : db_(db), day_(day) {}

  // With `positions`, only those people's assignments are read: a board of a few listed people
  // need not read the whole staff's.
  base::Outcome<void> load(const std::vector<std::uint32_t>* positions = nullptr);
  // The roster the person is assigned to on `date` (within the days load read), if any.
  std::optional<std::int64_t> roster_on(std::uint32_t user_no, std::string_view date) const;

  base::Outcome<RosterDayResult> roster_row(const PersonOfDay& person, std::int64_t roster_id);
  base::Outcome<RosterDayResult> unassigned_row(const PersonOfDay& person);
  // The same rows' records alone, without their text: for a board that reads only their figures,
  // to which writing the text would be most of a row's cost.
  base::Outcome<RosterDayRecord> roster_record(const PersonOfDay& person, std::int64_t roster_id);
  base::Outcome<RosterDayRecord> unassigned_record(const PersonOfDay& person);

 private:
  struct PersonalEntry {
    std::string kind;
    std::optional<std::int64_t> shift_id;
    std::string name;
  };
  struct Assignment {
    std::int64_t roster_id = 0;
    std::string starts_on;
    std::optional<std::string> ends_on;
  };
  struct DayFacts;  // punches, figures and counts shared by both row kinds

  base::Outcome<DayFacts> day_facts(std::uint32_t user_no,
                                    const std::optional<ShiftForMinutes>& shift);
  base::Outcome<DaySchedule> schedule_of(std::uint32_t user_no, std::int64_t roster_id, base::Date date);
  base::Outcome<std::optional<ShiftRow>> shift_row(std::int64_t shift_id);
  base::Outcome<std::shared_ptr<const ShiftObject>> shift_object(std::int64_t shift_id);
  base::Outcome<std::size_t> segment_count(std::int64_t shift_id);
  // (start, end) of the shift the person was scheduled on `date`; none without roster or shift.
  base::Outcome<std::optional<std::pair<std::int64_t, std::int64_t>>> scheduled_shift_times(
      std::uint32_t user_no, base::Date date);
  base::Outcome<std::vector<std::string>> schedule_warnings(std::uint32_t user_no, std::int64_t start);

  db::Db& db_;
  const DayContext& day_;
  std::map<std::uint32_t, std::vector<Assignment>> assignments_;  // latest start first
  std::map<std::pair<std::uint32_t, std::string>, PersonalEntry> personal_;
  std::map<std::pair<std::int64_t, int>, DaySchedule> roster_days_;  // (roster, day number)
  std::map<std::int64_t, std::optional<ShiftRow>> shift_rows_;
  std::map<std::int64_t, std::shared_ptr<const ShiftObject>> shift_objects_;
  std::map<std::int64_t, std::size_t> segment_counts_;
  // Positions with any correction or overtime request on the date: the others' request reads
  // are known to find nothing, and most of a day's rows are theirs.
  std::unordered_set<std::uint32_t> with_corrections_;
  std::unordered_set<std::uint32_t> with_overtime_;
  // The day's recorded punches of everybody, once enough people have been evaluated.
  std::size_t punch_reads_ = 0;
  std::optional<RecordedDayPunches> recorded_;
  std::optional<std::string> company_kind_;  // the company calendar's kind of the date
  bool listed_holiday_ = false;
};

}  // namespace attendance
