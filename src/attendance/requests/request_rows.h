// Texts that every list of pending requests shows the same way: the punch of a correction, a time
// or date span, and the read of a stored request row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kSpanDash = "–";  // U+2013 between the two ends of a span
inline constexpr std::string_view kInPunchText = "上班卡";
inline constexpr std::string_view kOutPunchText = "下班卡";
// The words of the three request kinds.
inline constexpr std::string_view kCorrectionLabel = "補登";
inline constexpr std::string_view kOvertimeLabel = "加班";
inline constexpr std::string_view kLeaveLabel = "請假";

// "08:57 上班卡": the punch time, one space, and the punch's side.
std::string correction_detail_text(std::string_view punch_time, std::string_view punch_kind);
// `from`, the en dash and `to`.
std::string span_text(std::string_view from, std::string_view to);

// A column of a stored row read as its type; a stored value of another type is the database
// layer's column-type error, so a damaged row fails the list instead of showing as blank.
db::Result<std::int64_t> row_int(const db::Row& row, std::size_t column, std::string_view name);
db::Result<std::string> row_text(const db::Row& row, std::size_t column, std::string_view name);

}  // namespace attendance
