// The planning workbench's shift: one to four work segments on the minute axis of the work date
// (0 is its midnight, 1440 the next, a shift over midnight reaches past it), unpaid breaks inside
// them, flexible arrival, graces, the punch search range, the duplicate-swipe interval, the card
// machines that count and a display colour. Stored versions hold the payload text written here;
// requests, plans and imports carry the same JSON. The readers accept any values of the right
// types; only `validate_shift` judges them, and every shift passes it before it is stored or used.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_json.h"
#include "base/json.h"
#include "base/refusal.h"

namespace attendance {

// Minutes [start, end) on the work date's axis.
struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const Span&) const = default;
};

inline constexpr std::int64_t kDefaultShiftWindow = 120;
inline constexpr std::int64_t kDefaultShiftDuplicate = 2;

struct Shift {
  std::string name;
  std::vector<Span> segments;  // in time order
  std::vector<Span> breaks;    // unpaid, each inside one segment; never moved by flexible arrival
  std::int64_t flex = 0;       // minutes a single-segment shift may start (and end) later
  std::int64_t late_grace = 0;
  std::int64_t early_grace = 0;
  std::int64_t window = kDefaultShiftWindow;        // punches this far before and after still count
  std::int64_t duplicate = kDefaultShiftDuplicate;  // same-direction swipes this close are one
  std::vector<std::string> devices;  // device keys whose punches count; empty: every source
  std::string color;
  bool operator==(const Shift&) const = default;
};

inline constexpr std::string_view kShiftRecord = "struct Shift with 10 elements";

inline constexpr std::string_view kShiftNameText = "班別名稱需為 1～40 個字";
inline constexpr std::string_view kShiftSegmentCountText = "工作時段需有 1～4 段";
inline constexpr std::string_view kShiftFirstStartText = "第一段開始需位於當日";
inline constexpr std::string_view kShiftTooLongText = "一個班別不得超過 24 小時；請拆成不同班次";
inline constexpr std::string_view kShiftSegmentOrderText = "工作時段須依序排列、結束晚於開始且不得重疊";
inline constexpr std::string_view kShiftBreakCountText = "休息時段最多 8 段";
inline constexpr std::string_view kShiftBreakPlaceText = "無薪休息須在工作段內且不得重疊；工作段之間的空檔不必再設定休息";
inline constexpr std::string_view kShiftSettingRangeText = "彈性到班、寬限或打卡範圍超出允許值";
inline constexpr std::string_view kShiftFlexSplitText = "彈性到班限單段班；多段班請明確指定各段時間";
inline constexpr std::string_view kShiftDevicesText = "考勤卡機清單無效";

// A stored payload: the whole text must be one shift, white space aside.
base::Outcome<Shift> parse_shift(std::string_view text);
// A shift inside a document that is already parsed; `at` names its place in refusals.
base::Outcome<Shift> shift_from_json(const base::json::Value& v, std::string_view at = {});
base::Outcome<Span> span_from_json(const base::json::Value& v, std::string_view at);

// Compact JSON, the ten members in field order: the stored payload.
std::string write_shift_payload(const Shift& shift);
// The same members in field order, for records written as a whole (plans, arrangements).
base::json::Value shift_record_json(const Shift& shift);
// As a JSON value of the system, whose members are written in name order.
base::json::Value shift_to_json(const Shift& shift);
base::json::Value span_to_json(const Span& span);

// The message of the first rule the shift breaks; nothing is changed.
base::Outcome<void> validate_shift(const Shift& shift);

}  // namespace attendance
