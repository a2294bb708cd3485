// The three timed tables of an E-series card machine, read and edited row by row from the
// console: the duty time table (one record per weekday), the timed bell table and the automatic
// door-open table with its six switches. A read hands out the table's bytes as a token; a write
// brings it back, and under the endpoint's lock the table is read again, the write refused when it
// changed meanwhile, one row changed, the whole table written and read back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "machine_console/auto_open.h"

namespace machine_console {

// The refusals of a write whose fields do not read; the edge reads the fields, the write checks
// their values with the same words.
inline constexpr std::string_view kDutyBadWeekday = "星期無效（須 0~6）；未傳送";
inline constexpr std::string_view kDutyNoToken = "請先讀取值班時段";
inline constexpr std::string_view kDutyBadRecord = "值班時段資料格式錯誤；未傳送";
inline constexpr std::string_view kBellBadField = "定時鈴欄位無效；未傳送";
inline constexpr std::string_view kAutoOpenBadKind = "未知的開放時段操作；未傳送";
inline constexpr std::string_view kRowBadField = "時段欄位無效；未傳送";
inline constexpr std::string_view kFlagsBadField = "開放選項欄位無效；未傳送";

// Which table a request is about: each refuses a card machine that is not active, or not
// configured as E series, in its own words.
enum class TimedTable { duty_read, duty_write, bell, auto_open };

// The card machine of that device key, when it is active and its configured model is exactly "E".
base::Outcome<devices::ActiveDevice> timed_table_machine(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                                         std::string_view device_key, TimedTable table);

// The weekdays a duty read asks for, from `index` on.
struct DutyRange {
  std::uint32_t index = 0;
  std::uint32_t records = 7;  // outside 1 to 7: all seven
};
// {"ok":true,"index","records","token","days"}, the weekdays read one by one, each under its own
// hold of the endpoint's lock; or the refusal of the range or of the first weekday not read.
base::Outcome<base::Document> read_duty_params(const devices::ActiveDevice& machine, DutyRange range);

// One of the eight sections of a weekday: its times (all four 0xFF when the section is not in
// use) and its holiday and workday codes (0 to 15).
struct DutySection {
  std::uint8_t start_hour = 0xFF, start_minute = 0xFF, end_hour = 0xFF, end_minute = 0xFF;
  std::uint8_t holiday = 0x0F, workday = 0x0F;
};
struct DutyRow {
  std::uint8_t weekday = 0;  // 0 Sunday to 6 Saturday
  std::string token;         // the weekday's record as read, 80 hexadecimal digits
  std::array<DutySection, 8> sections;
};
// The weekday's record as the card machine holds it (40 bytes), and back.
std::array<DutySection, 8> duty_sections(const std::vector<std::uint8_t>& record);
std::vector<std::uint8_t> duty_record(const std::array<DutySection, 8>& sections);
// The sentence, done only when read back equal; or the refusal (a time outside 00:00 to 23:59,
// a token the weekday no longer matches, a failed read).
base::Outcome<base::Sentence> save_duty_table(const devices::ActiveDevice& machine, const DutyRow& row);

// {"ok":true,"token","rows"}, or the refusal of the failed read.
base::Outcome<base::Document> read_bell_rows(const devices::ActiveDevice& machine);
struct BellRow {
  std::uint32_t row = 0;     // 0 to 15
  std::uint32_t start = 0;   // minute of the day, 0 to 1439
  std::uint32_t active = 0;  // seconds the bell rings, 1 to 3600
  std::uint32_t days = 0;    // day mask, 0 to 255
  std::string token;         // the table as read, 160 hexadecimal digits
};
// The sentence of the read-back, or the refusal.
base::Outcome<base::Sentence> write_bell_row(const devices::ActiveDevice& machine, const BellRow& row);

// {"ok":true,"single_port_supported","token","flag_token","flags","rows"}, or the refusal.
base::Outcome<base::Document> read_auto_open(const devices::ActiveDevice& machine);
struct AutoOpenRowWrite {
  std::uint32_t row = 0;    // 0 to 15
  std::uint32_t start = 0;  // minute of the day, before `stop`
  std::uint32_t stop = 0;   // minute of the day, at most 1439
  std::uint32_t ports = 0;  // 0 to 3
  std::uint32_t days = 0;   // day mask, 0 to 255
  std::string token;        // the table as read, 192 hexadecimal digits
};
base::Outcome<base::Sentence> write_auto_open_row(const devices::ActiveDevice& machine, const AutoOpenRowWrite& row);
struct AutoOpenSwitches {
  AutoOpenFlags flags{};
  std::string token;  // the switches' flag_token as read, 8 hexadecimal digits
};
base::Outcome<base::Sentence> write_auto_open_switches(const devices::ActiveDevice& machine,
                                                       const AutoOpenSwitches& switches);

}  // namespace machine_console
