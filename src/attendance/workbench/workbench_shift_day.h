// The kernel of the day evaluation: one person's punches judged against one shift on one work
// date. It filters the punches that count, collapses near-duplicate swipes, moves a flexible
// shift by the arrival, picks the opening and closing punch of every segment, and measures
// scheduled, required, observed, late and early minutes with a status word and short notes.
// A pure computation: no table, no clock (the current minute is passed in), no failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_shift.h"

namespace attendance {

inline constexpr std::string_view kMobilePunchSource = "mobile_gps";

struct ShiftPunch {
  std::string key;        // equal keys are the same punch
  std::string direction;  // "in", "out" or empty
  std::string source;
  std::string device;       // device key of the card machine, empty when none
  std::int64_t minute = 0;  // on the work date's axis
  bool pinned = false;      // an approved correction: no device filter, no duplicate clustering
};

struct SegmentPair {
  std::int64_t segment = 0;  // 1 for the first
  std::string shift_name;
  Span expected;  // the segment moved by the flexible arrival
  std::int64_t scheduled_minutes = 0;
  std::int64_t required_minutes = 0;  // scheduled minutes outside leave
  std::optional<std::int64_t> in_minute;
  std::optional<std::string> in_key;
  std::optional<std::int64_t> out_minute;
  std::optional<std::string> out_key;
  std::int64_t observed = 0;
  std::int64_t late = 0;
  std::int64_t early = 0;
  std::string_view status;
};

struct IgnoredPunch {
  std::string key;
  std::string_view reason;
};

struct ShiftDayResult {
  std::vector<SegmentPair> pairs;
  std::vector<std::string> notes;
  std::vector<IgnoredPunch> ignored;
  std::vector<std::string> used_keys;  // in, out, leave-out and return punches
  std::int64_t observed_total = 0;
  std::int64_t required_total = 0;
  std::int64_t scheduled_total = 0;
  std::int64_t late_total = 0;
  std::int64_t early_total = 0;
  std::int64_t flex_offset = 0;
};

// Ignore reasons.
inline constexpr std::string_view kPunchInFutureText = "打卡時間晚於目前時間，請核對卡機時鐘";
inline constexpr std::string_view kPunchClaimedText = "已歸屬相鄰班次";
inline constexpr std::string_view kPunchOtherDeviceText = "非此班別的考勤卡機";
inline constexpr std::string_view kPunchDuplicateText = "短時間重複打卡，原始紀錄保留";
inline constexpr std::string_view kPunchUnusedText = "未作為工作段起訖，原始紀錄保留";

// Segment status words.
inline constexpr std::string_view kSegmentOnLeave = "已核准請假";
inline constexpr std::string_view kSegmentNotStarted = "尚未上班";
inline constexpr std::string_view kSegmentWorking = "出勤中";
inline constexpr std::string_view kSegmentNoInYet = "尚無上班卡";
inline constexpr std::string_view kSegmentDone = "已完成";
inline constexpr std::string_view kSegmentMissingOut = "缺下班卡";
inline constexpr std::string_view kSegmentMissingIn = "缺上班卡";
inline constexpr std::string_view kSegmentNoPunch = "未打卡";

inline constexpr std::string_view kLeavePunchNote = "請假區間有打卡";
inline constexpr std::string_view kClockNote = "打卡時間異常，請核對卡機時鐘";

// `shift` has passed validate_shift. `claimed_keys` are the punches of another shift of the
// person. With `extend_last` the last segment's punch range reaches at least `extend_until`.
ShiftDayResult evaluate_shift_day(const Shift& shift, std::span<const ShiftPunch> punches,
                                  std::span<const Span> leave, std::int64_t now_minute,
                                  std::span<const std::string> claimed_keys, bool extend_last,
                                  std::int64_t extend_until);

// One cluster of near-duplicate punches (minute order): the punch that stays joins `kept`, the
// others go to `ignored`.
void pick_duplicate_punch(std::span<const ShiftPunch* const> cluster, std::span<const Span> segments,
                          std::vector<const ShiftPunch*>& kept, std::vector<IgnoredPunch>& ignored);

}  // namespace attendance
