// The punches of a date range as the export writes them: card-machine punch events, and on
// request phone punches and approved corrections, each with the person's register texts. Only
// reads; the filters of the settings are applied by the writers.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kRangeRefusedText = "日期範圍要在 1～367 天內，且終止日不能早於啟始日";
inline constexpr std::string_view kInvalidDateText = "日期無效";
inline constexpr std::string_view kPunchReadFailedPrefix = "無法讀取刷卡紀錄：";
inline constexpr std::string_view kMobileDoorName = "手機打卡";
inline constexpr std::string_view kCorrectionDoorName = "補登";
inline constexpr std::string_view kSaverStartEventName = "節電器｜啟動";

// Local date and time to the second.
struct PunchTime {
  base::Date date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  auto operator<=>(const PunchTime&) const = default;
};

// "%Y-%m-%d %H:%M:%S", else "%Y-%m-%d %H:%M" (second 0); none when neither reads.
std::optional<PunchTime> parse_punch_datetime(std::string_view text);

enum class PunchKind : std::uint8_t { in = 0, out = 1, saver_start = 2, saver_other = 3 };

struct ExportPunch {
  std::string door_name;      // door at the time of the event; "手機打卡" or "補登" otherwise
  std::string source_device;  // device key; empty for phone punches and corrections
  std::string emp_id;
  std::string name;
  std::string alias;
  std::string national_id;
  std::string department1;
  std::string department2;
  std::string address;
  std::string car_no;
  std::string attendance_group;
  std::optional<std::uint32_t> card;  // never 0 or 4294967295
  PunchTime at;
  base::Date received_date;  // when the system got it
  std::uint32_t user_no = 0;
  std::optional<std::uint8_t> func_code;  // card-machine events only
  std::uint16_t node = 0;
  bool direction_known = false;
  PunchKind kind = PunchKind::in;
};

// Card-machine events in date then storage order, followed by phone punches and corrections
// sorted together by time and user. Refuses a range that ends before it starts or spans more
// than 367 days.
base::Outcome<std::vector<ExportPunch>> query_export_punches(db::Db& db, const ExportSettings& settings,
                                                             base::Date first, base::Date last);

// The device and department filters: a card-machine punch must come from a listed card machine
// (phone punches and corrections always pass that list), and the first department, trimmed,
// must equal a listed one, trimmed. An empty list passes everything.
bool export_punch_included(const ExportSettings& settings, const ExportPunch& punch);

}  // namespace punch_export
