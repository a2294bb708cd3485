// Company date exceptions: one date made a holiday, a working day, a rest day or a day on one
// catalogue shift, for everybody. Only future dates may be written or removed, so attendance
// already judged is never rewritten. Neither operation opens a transaction: the holiday calendar
// runs several inside its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace timezones {

inline constexpr std::string_view kCalendarPastText =
    "已生效或過去的日期不可新增或修改例外，避免改寫考勤歷史；請設定未來日期";
inline constexpr std::string_view kCalendarKindText = "日期類型無效";
inline constexpr std::string_view kCalendarNeedsShiftText = "指定班別例外時請選擇班別";
inline constexpr std::string_view kCalendarNoShiftText = "指定班別不存在";
inline constexpr std::string_view kCalendarNoteTooLongText = "備註最多 60 個字";
inline constexpr std::string_view kCalendarDeletePastText = "已生效或過去的日期例外不可刪除，避免改寫考勤歷史";
inline constexpr std::string_view kCalendarNotFoundText = "找不到這個日期例外";

// Upserts the date's exception; a given shift (of any kind of day) must be a catalogue shift.
base::Outcome<void> save_calendar_day(db::Db& db, std::string_view date, std::string_view kind,
                                                   std::optional<std::int64_t> shift_id, std::string_view name);

base::Outcome<void> delete_calendar_date(db::Db& db, std::string_view date);

// Whether the "YYYY-MM-DD" date lies after today's local calendar date (no day cutoff).
bool is_future_date(std::string_view date);

}  // namespace timezones
