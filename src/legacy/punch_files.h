// The older server's daily punch files (YYYYMMDD.dut: 48-byte records, one per user position,
// eight minute-of-day slots each) and the punch text "date,user_no,time" they become.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"

namespace legacy {

inline constexpr std::string_view kPunchHeader = "date,user_no,time";
inline constexpr std::size_t kPunchRecordBytes = 48;
inline constexpr std::size_t kMaxPunchFileBytes = 3145728;
inline constexpr std::size_t kMaxDailyFiles = 370;
inline constexpr std::size_t kMaxPunchTextBytes = 25165824;
inline constexpr std::size_t kMaxPunches = 1000000;

struct LegacyPunch {
  std::string date;  // YYYY-MM-DD
  std::string time;  // HH:MM
  std::uint32_t user_no = 0;
  bool operator==(const LegacyPunch&) const = default;
};

// YYYY-MM-DD, all digits, year 1900 to 2100, a real Gregorian date.
bool is_valid_date_text(std::string_view text);

// The regular files of `folder` (not its subfolders) of the kind "msg" or "dut" whose stem is a
// valid YYYYMMDD date inside the optional range, sorted by path. A folder that cannot be listed
// gives the error text (unavailable).
base::Outcome<std::vector<std::filesystem::path>> select_daily_files(
    const std::filesystem::path& folder, std::string_view kind, const std::optional<std::string>& date_from,
    const std::optional<std::string>& date_to);

// The punch lines (CR LF ended) of one file's bytes and its day; or the reason, ending in
// "；這個檔略過", that the file is skipped.
struct PunchFileLines {
  std::string day;  // YYYY-MM-DD
  std::string lines;
};
base::Outcome<PunchFileLines> convert_punch_file(const std::filesystem::path& name, std::string_view bytes);

// The punches of a punch text in text order, repeats dropped; every problem is a warning.
std::vector<LegacyPunch> parse_punch_text(std::string_view text, std::vector<std::string>& warnings);

// The punch file is past what is read of it; its daily punches are left out.
inline constexpr std::string_view kPunchTextTooLargeText = "考勤資料超過 24 MB，每日打卡略過（可設日期範圍分次匯入）";

}  // namespace legacy
