// The one installation-wide description of the people text files exchanged with the older client:
// which columns a line holds and in which order, their headers, the separator, the encoding and
// the user-position range the files cover. Stored as one setting; read afresh by every export and
// conversion.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "db/sqlite.h"

namespace people_format {

inline constexpr std::string_view kPeopleFormatKey = "people_io_format_v1";
inline constexpr std::size_t kOrderSlots = 18;
inline constexpr std::size_t kMaxHeaderChars = 40;

struct PeopleColumn {
  char code;
  std::string_view label;
  std::string_view label_residential;
  std::string_view default_header;
  int width;         // characters of a data line of the older client's text file
  int header_width;  // characters of its header line
};

inline constexpr std::array<PeopleColumn, 23> PEOPLE_COLUMNS = {{
    {'A', "序號／位址", "序號／位址", "Addres", 6, 6},
    {'B', "卡片內碼", "卡片內碼", "Card #", 11, 11},
    {'C', "姓名", "姓名", "Name", 30, 30},
    {'D', "密碼", "密碼", "PIN", 6, 6},
    {'E', "部門 1", "戶別", "Dep.(1)", 16, 16},
    {'F', "通行門組", "通行門組", "Group", 6, 6},
    {'G', "通行時段", "通行時段", "Zone", 6, 6},
    {'H', "工號", "編號", "UserID", 12, 12},
    {'I', "車號", "車號", "Car #", 16, 16},
    {'J', "等級", "等級", "Level", 6, 6},
    {'K', "起始日期（yyyymmdd）", "起始日期（yyyymmdd）", "Begin", 10, 10},
    {'L', "終止日期（yyyymmdd）", "終止日期（yyyymmdd）", "Expiry", 10, 10},
    {'M', "略過", "略過", "", 0, 0},
    {'N', "別名", "別名", "Alias", 20, 20},
    {'O', "身分證字號", "身分證字號", "VISA_ID", 20, 20},
    {'P', "聯絡地址", "聯絡地址", "Address", 40, 44},
    {'Q', "聯絡電話（1）", "聯絡電話（1）", "TEL#1", 20, 20},
    {'R', "聯絡電話（2）", "聯絡電話（2）", "TEL#2", 20, 20},
    {'S', "出生日期（yyyymmdd）", "出生日期（yyyymmdd）", "Birthday", 10, 10},
    {'T', "部門 2", "部門 2", "Dep.(2)", 16, 10},
    {'U', "考勤組別", "考勤組別", "Duty Group", 16, 10},
    {'V', "一進一出管制", "一進一出管制", "APB", 1, 4},
    {'W', "管制模式", "管制模式", "Mode", 5, 6},
}};

// The label of column E in the lodging scenario; other residential labels are in the table.
inline constexpr std::string_view kLodgingRoomLabel = "房號";

struct Format {
  std::vector<std::string> order;              // 18 slots: empty, or one column code
  std::map<std::string, std::string> headers;  // code → custom header
  std::string separator = "tab";               // tab, comma, semicolon or space
  std::uint32_t from = 1;
  std::uint32_t to = 65535;
  std::string encoding = "big5";  // big5 or utf8
};

Format default_people_format();

// One JSON object of the six fields (or an array of them in field order); content unchecked.
std::expected<Format, std::string> read_people_format(std::string_view json);

// The compact stored form, keys in field order.
std::string people_format_json(const Format& format);

// Success, or the text of the first failed check.
std::expected<void, std::string> validate_people_format(const Format& format);

// The format in force; an absent, unreadable or invalid stored value gives the factory format.
Format load_people_format(db::Db& db);

// Validates, drops headers equal to their defaults, stores; a validation or database text.
std::expected<void, std::string> save_people_format(db::Db& db, Format format);

const PeopleColumn* people_column(char code);
std::string people_column_header(const std::map<std::string, std::string>& headers, char code);
// The codes a file line holds, in slot order, without "M".
std::vector<char> people_column_order(const std::vector<std::string>& order);
char separator_char(std::string_view separator);

// The answer of the format route: the format in force with every column's effective header, the
// factory format, the catalogue in the words of the scenario and the slot count.
base::Document get_people_format(db::Db& db, std::string_view scenario);

}  // namespace people_format
