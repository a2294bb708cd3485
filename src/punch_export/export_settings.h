// The punch export settings: the file layout of the older client's attendance file
// (`ExportSettings`), the automatic export to a folder (`AutoExportSettings`) and the stored
// document that holds both with the preselected format (`SavedSettings`), with their factory
// values and the spellings of their enumerations. Plain values: a copy is a full copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace punch_export {

inline constexpr std::string_view kSettingsKey = "punch_export_settings_v1";
inline constexpr std::string_view kAutoStatusKey = "punch_export_auto_status_v1";

enum class ExportFormat { software, excel };
enum class TextEncoding { ansi, utf8, utf8_bom };
enum class CardFormat { wg34, wg26, aba10, aba8, aba6 };

// The JSON spellings, in enumeration order.
inline constexpr std::array<std::string_view, 2> kFormatSpellings = {"software", "excel"};
inline constexpr std::array<std::string_view, 3> kEncodingSpellings = {"ansi", "utf8", "utf8_bom"};
inline constexpr std::array<std::string_view, 5> kCardFormatSpellings = {"wg34", "wg26", "aba10", "aba8", "aba6"};

std::string_view spelling(ExportFormat f);
std::string_view spelling(TextEncoding e);
std::string_view spelling(CardFormat c);

// The duty codes; the rows carry only `duty_on` and `duty_off`, the others travel with the
// settings for the older client.
struct ShiftCodes {
  std::string duty_on = "1";
  std::string duty_off = "2";
  std::string overtime_on = "5";
  std::string overtime_off = "6";
  std::string break_out = "3";
  std::string break_in = "4";
  std::string day_out = "7";
  std::string day_return = "8";
  bool operator==(const ShiftCodes&) const = default;
};

// One time segment: first and last minute of the day.
using Zone = std::array<std::uint16_t, 2>;

struct ExportSettings {
  std::uint8_t date_format = 3;  // "YYYYMMDD"
  std::uint8_t time_format = 1;  // "HHMMSS"
  std::uint8_t separator = 1;    // ","
  bool roc_calendar = false;
  TextEncoding encoding = TextEncoding::utf8;
  bool no_year = false;
  std::uint8_t node_digits = 2;
  CardFormat card_format = CardFormat::wg34;
  ShiftCodes shift;
  std::array<Zone, 6> zones = {{{360, 420}, {660, 780}, {1020, 1080}, {1260, 1320}, {1250, 1410}, {1250, 1410}}};
  std::string week_table = "7123456";
  bool first_last = false;
  bool row_number = false;
  bool only_relay = false;  // carried for the older client; no export step reads it
  std::array<std::string, 5> user_strings;
  std::string leading;
  std::string trailing;
  std::string symbol;
  std::vector<std::string> departments;
  std::vector<std::string> devices;
  std::vector<std::uint8_t> order = {0, 1, 3, 27, 5, 10};  // date, time, door number, door name, employee number, name
  std::string file_prefix;
  bool month_file = false;
  std::string fixed_file_name;
  bool include_mobile = true;
  std::uint16_t mobile_node = 900;
  bool include_corrections = true;
  std::uint16_t correction_node = 901;
  bool operator==(const ExportSettings&) const = default;
};

struct AutoExportSettings {
  std::string dir;
  bool realtime = false;
  bool daily = false;
  std::string daily_time = "00:10";
  bool interval = false;
  std::uint16_t interval_minutes = 10;
  bool operator==(const AutoExportSettings&) const = default;
};

struct SavedSettings {
  ExportFormat format = ExportFormat::software;
  ExportSettings software;
  AutoExportSettings auto_export;  // "auto" in the document
  bool operator==(const SavedSettings&) const = default;
};

ExportSettings factory_export_settings();
AutoExportSettings default_auto_export_settings();
SavedSettings default_saved_settings();

// The stored outcome of the automatic export and of the manual folder write; the default is
// the record of an export that never ran.
struct AutoExportStatus {
  std::string status = "idle";  // "idle", "ok" or "failed"
  std::string last_run_at;
  std::string last_ok_at;
  std::string last_trigger;
  std::vector<std::string> last_files;
  std::uint64_t last_rows = 0;
  std::string detail;
  std::string last_daily_date;
  std::string last_interval_at;
  std::vector<std::string> pending_days;
};

// One member per field, in name order; the two lists are arrays even when empty.
base::json::Value auto_export_status_json(const AutoExportStatus& status);

// The texts the console offers for the layout's indexes (also the patterns the writer applies).
inline constexpr std::array<std::string_view, 21> kDateLayouts = {
    "YYMMDD",     "MMDDYY",     "DDMMYY",     "YYYYMMDD",   "MMDDYYYY",     "DDMMYYYY",   "YY/MM/DD",
    "MM/DD/YY",   "DD/MM/YY",   "YYYY/MM/DD", "MM/DD/YYYY", "DD/MM/YYYY",   "YYYYMMDDHHmm", "YYMMDDHHmm",
    "YY-MM-DD",   "MM-DD-YY",   "DD-MM-YY",   "YYYY-MM-DD", "MM-DD-YYYY",   "DD-MM-YYYY", "YYYY,MM,DD"};
inline constexpr std::array<std::string_view, 5> kTimeLayouts = {"HHMM", "HHMMSS", "HH:MM", "HH:MM:SS", "HH,MM,SS"};
inline constexpr std::array<std::string_view, 13> kSeparators = {" ", ",", ";", "", "\t", "!", "#",
                                                                 "=", ":", ">", "<", "@", "*"};
inline constexpr std::array<std::string_view, 29> kFieldLabels = {
    "日期",  "時間",  "班別碼", "門號",  "卡片碼", "工號",  "略過",  "序號",   "身份證", "別名",
    "名稱",  "字串1", "字串2",  "字串3", "字串4",  "字串5", "星期",  "部門1",  "部門2",  "訊息碼",
    "地址",  "區段",  "接收日", "地區碼", "車牌",   "考勤組", "站號",  "門名",   "體溫"};

// Column ids the writer and the preview treat specially.
inline constexpr std::uint8_t kFieldCard = 4;
inline constexpr std::uint8_t kFieldSkip = 6;
inline constexpr std::uint8_t kFieldSegment = 21;

}  // namespace punch_export
