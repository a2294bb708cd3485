// The shift-planning workbench's evaluation of one person-day. The day board asks it first for
// every person; a person whose day the workbench does not arrange gets the roster evaluation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "attendance/day/day_record.h"
#include "attendance/workbench/workbench_shift.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kWorkbenchEngine = "workbench_v1";
inline constexpr std::string_view kNeighbourCheckSource = "相鄰新班次核對";
inline constexpr std::string_view kOutsideEmploymentNote = "非任職期間";
inline constexpr std::string_view kOutsideEmploymentSuffix = " · 非任職期間";
inline constexpr std::string_view kSnapshotTamperedText = "已結算考勤快照完整性核對失敗，停止顯示計算結果";
inline constexpr std::string_view kLeavePunchedFlag = "請假區間有打卡";
inline constexpr std::string_view kBadOvertimeTimeFlag = "加班申請時間無效，未計入";

// What the evaluations of many dates on one connection read alike, read once for all of them:
// each person's punches over the dates (with the day before the first and the two after the
// last, which the evaluations read too) and the arrangements of each person-day, which the
// evaluations of the days beside it read again. It stands for the database only while one read
// snapshot stays open on `db` and nothing is written through it: its maker holds it inside a read
// transaction of its own. An evaluation on another connection, or of a date outside
// first..last, reads for itself.
struct DayReads {
  struct Held;
  DayReads(const db::Db& db, base::Date first, base::Date last);
  ~DayReads();
  DayReads(const DayReads&) = delete;
  DayReads& operator=(const DayReads&) = delete;
  std::unique_ptr<Held> held;
};

// The day's record, nothing when the workbench holds no arrangement for the position's current
// person on the date or beside it, or a failure text. `workbench_in_use` false says the caller
// read, in the same read snapshot, that the workbench holds no published day and no plan at all;
// its per-person reads are then not made. With `reads`, what they hold is taken from them.
base::Outcome<std::optional<DayRecord>> evaluate_day_record(db::Db& db, std::uint32_t user_no,
                                                            base::Date date, bool workbench_in_use = true,
                                                            DayReads* reads = nullptr);
// The same record as the answer writes it (members in name order).
base::Outcome<std::optional<base::json::Value>> evaluate_day(db::Db& db, std::uint32_t user_no,
                                                             base::Date date, bool workbench_in_use = true);

// Whether the workbench holds any published day or plan, for `evaluate_day`.
base::Outcome<bool> workbench_in_use(db::Db& db);

// Minutes of the day of a stored "HH:MM" or "HH:MM:SS" (seconds dropped), or none.
std::optional<std::int64_t> parse_punch_time(std::string_view text);

// How far past its end the last shift of a day may still take an out-punch when overtime is
// asked for: an hour after the latest overtime end, but never past the next day's change of
// attendance day (or, for a shift over midnight, past the next day's start of the same shift).
std::optional<std::int64_t> window_end_limit(std::span<const Shift> shifts, std::span<const Span> overtime,
                                             std::string_view day_change);

// Test seam: called each time a closed month's snapshot is read to be checked and parsed.
void set_close_snapshot_read_hook_for_tests(std::function<void()> hook);

}  // namespace attendance
