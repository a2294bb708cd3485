/*
 * Turns the text of an import table into checked rows, or into the first refusal met.
 * parse_people_table has the text split into rows, maps fields to columns through Columns, and
 * lets read_row judge every filled row by its cells alone. Four passes over the whole list follow,
 * comparing the rows with the stored people and the database; two of them also write into the
 * rows. Their order matters: the PIN pass uses the positions that the first pass fills in.
 * Failures travel as TableRefusal, built by refuse_row when one row is at fault and by
 * refuse_table otherwise.
 */
#include "people_import/people_table.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "lift/floors.h"
#include "people_import/people_csv.h"
#include "base/utf8.h"
#include "timezones/dates.h"

namespace people_import {
namespace {

constexpr std::string_view kTableTooLargeText = "匯入資料超過 32 MB，請拆分檔案";
constexpr std::string_view kNeedRowsText = "請提供標題列與至少一筆人員資料";
constexpr std::string_view kNoNameColumnText = "找不到姓名欄，標題請使用 name 或 姓名";
constexpr std::string_view kNoPeopleText = "沒有可匯入的人員資料";
constexpr const char* kBadUserNoText = "用戶位置必須是 1 到 65535 的整數";
constexpr const char* kNameBlankText = "姓名不可空白";
constexpr const char* kTooLongText = "姓名、工號與別名最多 80 字";
constexpr const char* kBadCardText = "卡號格式須為高:低或 32 位整數";
constexpr const char* kBadPinText = "開門密碼須為 0 到 65535 的數字";
constexpr const char* kBadGenderText = "性別請填 男、女、0 或 1";
constexpr const char* kBadDateText = "{}格式須為 YYYY-MM-DD";
constexpr std::string_view kStartLabel = "到職日";
constexpr std::string_view kEndLabel = "離職日";
constexpr std::string_view kBirthdayLabel = "生日";
// The years the attendance keeps days for; a date outside them would be flagged on every day.
constexpr int kFirstWorkYear = 2000;
constexpr int kLastWorkYear = 2100;
constexpr const char* kBadStatusText = "任職狀態請填 在職、待離職 或 已離職";
constexpr const char* kBadKindText = "人員身分請填 員工 或 會員";
constexpr const char* kBadExpireText = "到期日須為 2000 到 2255 年的 YYYY-MM-DD";
constexpr const char* kBadPolicyText = "{}無效";
constexpr std::string_view kModeLabel = "管制模式";
constexpr std::string_view kZoneLabel = "時段";
constexpr std::string_view kGroupLabel = "門組";
constexpr const char* kBadDepartmentCodeText = "701 部門代碼必須是 0 到 255";
constexpr const char* kEmpIdAmbiguousText = "工號 {} 對應到 {} 位人員，無法判斷；請在檔案填用戶位置";
constexpr const char* kPinRepeatedText = "密碼和第 {} 列相同；開門密碼不能重複";
constexpr const char* kPinHeldText = "密碼與 #{} {} 相同；開門密碼不能重複";
constexpr const char* kRowText = "第 {} 列：{}";
constexpr const char* kNoGroupText = "門組 {} 不存在；請先到「門禁 → 通行權限」建立";
constexpr const char* kNoPositionText = "職稱「{}」不存在；請先到「人員 → 部門與職務」建立";

// EXISTS gives 0 or 1 whether or not the group is there, so the caller reads the value, not the
// presence of a row.
constexpr std::string_view kGroupExistsSql = "SELECT EXISTS(SELECT 1 FROM access_groups WHERE id=?1)";
// An inactive department counts as not found. SQLite's NOCASE folds the ASCII letters alone, so
// "Sales" matches "SALES" while accented letters must match exactly.
constexpr std::string_view kDepartmentByNameSql =
    "SELECT id FROM hr_departments WHERE active=1 AND name=?1 COLLATE NOCASE";
constexpr std::string_view kPositionByNameSql = "SELECT id FROM hr_positions WHERE active=1 AND name=?1 COLLATE NOCASE";

// Counted in characters through base::char_count, not in bytes: 80 Chinese characters pass
// although they take 240 bytes in UTF-8.
constexpr std::size_t kMaxNameChars = 80;
constexpr std::uint32_t kLastUserNo = 65535;
constexpr int kFirstExpiryYear = 2000;
// The range follows from ImportExpiry, which keeps the year minus 2000 in one byte: 2255 is stored
// as 255, the largest value that fits.
constexpr int kLastExpiryYear = 2255;
// Day 10000 is 1927-05-18. The end below is exclusive, so the last day accepted is 79999, which is
// 2119-01-10. Between them the bounds keep other plain numbers, such as 2024 or 20240115, from
// being read as day numbers.
constexpr std::uint64_t kFirstDayNumber = 10000;
constexpr std::uint64_t kEndDayNumber = 80000;

// The enumerators serve as indexes into the array in Columns, and `count` gives that array its
// size, so it has to stay last and no enumerator may be given a value of its own.
enum class F {
  name, user_no, emp_id, alias, card, pin, gender, birthday, national_id, phone, email, address, car_no,
  department1, department2, attendance_group, time_zone, door_group, access_level, access_mode, valid_from,
  valid_to, expiry_enabled, department, position, employment_start, employment_end, employment_status,
  person_kind, department1_name, department2_name, attendance_group_name, phone2, lift,
  policy_mode, policy_group, policy_zone, policy_patrol, policy_fp_only, policy_card_only, policy_apb,
  policy_expire, policy_expire_enable, source_row, keep_stored,
  count
};

// One accepted spelling of a field's header. Names are compared with the output of
// normalize_header, so an entry holding a capital ASCII letter would match no header.
struct Header {
  F field;
  std::string_view name;
};

// Every accepted header of every field; the Chinese labels as written, the English keys lowered.
constexpr Header kHeaders[] = {
    {F::name, "name"}, {F::name, "姓名"},
    {F::user_no, "user_no"}, {F::user_no, "用戶位置"}, {F::user_no, "位置編號"},
    {F::emp_id, "emp_id"}, {F::emp_id, "employee_id"}, {F::emp_id, "工號"}, {F::emp_id, "編號"},
    {F::alias, "alias"}, {F::alias, "別名"},
    {F::card, "card"}, {F::card, "card_no"}, {F::card, "card_number"}, {F::card, "卡號"}, {F::card, "卡片號碼"},
    {F::pin, "pin"}, {F::pin, "password"}, {F::pin, "開門密碼"}, {F::pin, "密碼"},
    {F::gender, "gender"}, {F::gender, "性別"},
    {F::birthday, "birthday"}, {F::birthday, "生日"},
    {F::national_id, "national_id"}, {F::national_id, "身分證"}, {F::national_id, "身分證字號"},
    {F::phone, "phone"}, {F::phone, "手機"}, {F::phone, "電話"},
    {F::email, "email"},
    {F::address, "address"}, {F::address, "地址"},
    {F::car_no, "car_no"}, {F::car_no, "車號"},
    {F::department1, "department1"}, {F::department2, "department2"}, {F::attendance_group, "attendance_group"},
    {F::time_zone, "time_zone"}, {F::door_group, "door_group"}, {F::access_level, "access_level"},
    {F::access_mode, "access_mode"}, {F::valid_from, "valid_from"}, {F::valid_to, "valid_to"},
    {F::expiry_enabled, "expiry_enabled"},
    {F::department, "department"}, {F::department, "部門"}, {F::department, "戶別"}, {F::department, "房號"},
    {F::position, "position"}, {F::position, "職稱"}, {F::position, "職務"}, {F::position, "身分"},
    {F::employment_start, "employment_start"}, {F::employment_start, "到職日"}, {F::employment_start, "入住日"},
    {F::employment_end, "employment_end"}, {F::employment_end, "離職日"}, {F::employment_end, "遷出日"},
    {F::employment_end, "退房日"},
    {F::employment_status, "employment_status"}, {F::employment_status, "任職狀態"},
    {F::employment_status, "居住狀態"}, {F::employment_status, "住宿狀態"},
    {F::person_kind, "person_kind"}, {F::person_kind, "人員身分"},
    {F::department1_name, "department1_name"}, {F::department2_name, "department2_name"},
    {F::attendance_group_name, "attendance_group_name"},
    {F::phone2, "phone2"}, {F::phone2, "電話2"}, {F::phone2, "聯絡電話2"},
    {F::lift, "樓層"}, {F::lift, "電梯樓層"}, {F::lift, "lift"}, {F::lift, "lift_floors"},
    {F::policy_mode, "policy_mode"}, {F::policy_group, "policy_group"}, {F::policy_zone, "policy_zone"},
    {F::policy_patrol, "policy_patrol"}, {F::policy_fp_only, "policy_fp_only"},
    {F::policy_card_only, "policy_card_only"}, {F::policy_apb, "policy_apb"}, {F::policy_expire, "policy_expire"},
    {F::policy_expire_enable, "policy_expire_enable"},
    {F::source_row, kSourceRowKey}, {F::keep_stored, kKeepStoredKey},
};

// The field of each clearable key, in the order of kClearableKeys.
constexpr std::array<F, std::size(kClearableKeys)> kClearableFields = {
    F::emp_id, F::alias, F::card, F::pin, F::department, F::position, F::employment_start, F::employment_end,
    F::gender, F::birthday, F::national_id, F::phone, F::email, F::address, F::car_no, F::phone2, F::lift};

// A word accepted in a cell and the value stored for it. The values are views of string literals,
// so they outlive the table.
struct Word {
  std::string_view cell;
  std::string_view value;
};
constexpr Word kStatusWords[] = {
    {"在職", "active"}, {"居住中", "active"}, {"住宿中", "active"}, {"active", "active"},
    {"待離職", "leave_pending"}, {"待遷出", "leave_pending"}, {"待退房", "leave_pending"},
    {"leave_pending", "leave_pending"},
    {"已離職", "inactive"}, {"離職", "inactive"}, {"已遷出", "inactive"}, {"遷出", "inactive"},
    {"已退房", "inactive"}, {"退房", "inactive"}, {"inactive", "inactive"},
};
constexpr Word kKindWords[] = {{"員工", "staff"}, {"staff", "staff"}, {"會員", "member"}, {"member", "member"}};

// Separators of the floor names in a lift cell beside white space.
constexpr std::string_view kLiftSeparators[] = {",", ";", "、", "，", "；"};

// The comparison is exact: cells are trimmed before they get here but their letters are not
// lowered, so "active" is found and "Active" is not.
std::optional<std::string_view> word_value(std::span<const Word> words, std::string_view cell) {
  for (const Word& w : words)
    if (w.cell == cell) return w.value;
  return std::nullopt;
}

// The column of each field: the first from the left whose header is one of the field's names.
class Columns {
 public:
  // Columns are walked from the left and a field that has its column keeps it. With the headers
  // "手機,phone" both name F::phone, column 0 is read and column 1 is passed over. Headers found in
  // no catalogue entry are ignored.
  explicit Columns(const CsvRow& header) {
    // Zero is a real column, so the array has to be filled with kNone before the search; otherwise
    // each absent field would appear to sit in the first column.
    at_.fill(kNone);
    for (std::size_t col = 0; col < header.size(); ++col) {
      const std::string h = normalize_header(header.cell(col));
      for (const Header& known : kHeaders)
        if (known.name == h && at_[index(known.field)] == kNone) at_[index(known.field)] = col;
    }
  }
  bool has(F f) const { return at_[index(f)] != kNone; }
  // Gives kNone for a field without a column. Ask has() first when the result is used to fetch a
  // cell or handed out; a comparison with a real column index simply fails.
  std::size_t at(F f) const { return at_[index(f)]; }
  bool written_by_conversion(std::size_t col) const { return col == at(F::source_row) || col == at(F::keep_stored); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static std::size_t index(F f) { return static_cast<std::size_t>(f); }
  std::array<std::size_t, static_cast<std::size_t>(F::count)> at_{};
};

// The cells of one data row by field, trimmed; a missing column or cell reads as blank.
struct Cells {
  // Both members are borrowed, and the views handed out point into the row's text, so whatever
  // must outlast the table has to be copied into a string.
  const Columns& columns;
  const CsvRow& row;
  std::string_view operator()(F f) const { return columns.has(f) ? base::trim_space(row.cell(columns.at(f))) : std::string_view(); }
};

// Turns a blank cell into "absent", so that a PeopleImportRow field that is present holds text.
std::optional<std::string> text_field(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

std::optional<std::int64_t> integer_field(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return base::parse_i64(cell);
}

// Blank or "0" is off (or absent: `blank`), anything else on.
std::uint8_t flag_with_blank(std::string_view cell, std::uint8_t blank) {
  // The caller decides what a blank means: read_policy passes 2 for the patrol and apb flags,
  // which then stay as stored, and 0 for the flags that a blank switches off.
  if (cell.empty()) return blank;
  return cell == "0" ? 0 : 1;
}

// An optional sign, digits with at most one ".", and at least one digit.
bool is_plain_decimal(std::string_view s) {
  // At most one sign is removed, so the dashes inside "2024-01-15" make it fail here and leave it
  // to the date branch of parse_import_date. "+45000" and "12.5" pass; "." and "-" fail for want
  // of a digit.
  if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
  bool digit = false, dot = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && !dot) dot = true;
    else return false;
  }
  return digit;
}

// Both bounds are inclusive. Text that is no number and a number out of range give the same empty
// result, so callers need one refusal for both.
std::optional<std::int64_t> integer_in(std::string_view cell, std::int64_t low, std::int64_t high) {
  auto v = base::parse_i64(cell);
  if (!v || *v < low || *v > high) return std::nullopt;
  return v;
}

// Whether one character of a lift cell separates floor names.
bool is_lift_separator(std::string_view piece) {
  // The piece must be a whole UTF-8 sequence: "、" takes three bytes, and comparing single bytes
  // would miss it.
  for (std::string_view s : kLiftSeparators)
    if (piece == s) return true;
  return base::trim_space(piece).empty();
}

// Rewrites a lift cell as names joined by single commas: "1F、2F; B1" becomes "1F,2F,B1". A cell of
// separators alone gives the empty text.
std::string split_lift_cell(std::string_view cell) {
  std::string out, name;
  const auto flush = [&] {
    // Makes a run of separators, such as "; ", count as one, and keeps separators at either end
    // from producing empty names.
    if (name.empty()) return;
    if (!out.empty()) out += ',';
    out += name;
    name.clear();
  };
  for (std::size_t at = 0; at < cell.size();) {
    std::size_t len = base::utf8_sequence_length(cell, at);
    // A length of 0 would leave `at` where it is and the loop would not end, so the scan moves on
    // by one byte.
    if (len == 0) len = 1;
    const std::string_view piece = cell.substr(at, len);
    if (is_lift_separator(piece)) flush();
    else name += piece;
    at += len;
  }
  // The last name has no separator behind it, so it is still waiting here.
  flush();
  return out;
}

// Called by read_row when the mode cell is filled. The zone and group cells must then hold numbers
// in range as well, while the flags may stay blank.
TableOutcome<ImportAccessPolicy> read_policy(const Cells& cell, std::uint64_t line) {
  ImportAccessPolicy p;
  const std::string_view expire = cell(F::policy_expire);
  // The expiry has three forms. Blank gives 2, leaving what is stored; "none" gives 0; a date is
  // stored in parts, so 2030-06-15 becomes {30, 6, 15}, and its own enable cell then decides
  // whether it is on. That enable cell is not read in the first two forms.
  if (expire.empty()) {
    p.policy_expire_enable = 2;
  } else if (expire == "none") {
    p.policy_expire_enable = 0;
  } else {
    const auto d = base::parse_ymd(expire);
    const int year = d ? static_cast<int>(d->year()) : 0;
    if (!d || year < kFirstExpiryYear || year > kLastExpiryYear)
      return refuse_row(line, kBadExpireText);
    p.policy_expire = {static_cast<std::uint8_t>(year - kFirstExpiryYear), static_cast<std::uint8_t>(unsigned(d->month())),
                       static_cast<std::uint8_t>(unsigned(d->day()))};
    p.policy_expire_enable = flag_with_blank(cell(F::policy_expire_enable), 0);
  }
  const auto mode = integer_in(cell(F::policy_mode), 0, 3);
  if (!mode) return refuse_row(line, fmt::format(kBadPolicyText, kModeLabel));
  const auto zone = integer_in(cell(F::policy_zone), 0, 63);
  if (!zone) return refuse_row(line, fmt::format(kBadPolicyText, kZoneLabel));
  // Here the group merely has to be a non-negative number; check_groups_and_positions later asks
  // the database whether it exists.
  const auto group = integer_in(cell(F::policy_group), 0, std::numeric_limits<std::int64_t>::max());
  if (!group) return refuse_row(line, fmt::format(kBadPolicyText, kGroupLabel));
  // The narrowing casts lose nothing, because the ranges checked above end at 3 and 63.
  p.policy_mode = static_cast<std::uint8_t>(*mode);
  p.policy_zone = static_cast<std::uint8_t>(*zone);
  p.policy_group = *group;
  p.policy_patrol = flag_with_blank(cell(F::policy_patrol), 2);
  p.policy_apb = flag_with_blank(cell(F::policy_apb), 2);
  p.policy_fp_only = flag_with_blank(cell(F::policy_fp_only), 0) == 1;
  p.policy_card_only = flag_with_blank(cell(F::policy_card_only), 0) == 1;
  return p;
}

using RowResult = TableOutcome<PeopleImportRow>;


// A date cell as the person sees it in a refusal: a year written the 民國 way (115/01/05) reads as
// a date of the first century, so the cell is shown as written; a spreadsheet's day number as
// the date it stands for.
std::string_view shown_date_cell(std::string_view c, std::string_view date) { return is_plain_decimal(c) ? date : c; }

// A date cell of a row read and held to the years given.
std::expected<std::string, std::string> row_date(std::string_view c, std::string_view label, int first_year,
                                                 int last_year) {
  // Two different refusals: a cell that is no date gets the format message, a real date in the
  // wrong years gets the message naming those years. With 2000 to 2100, the cell "10000" is
  // refused as 1927-05-18, while "115/01/05" is quoted as typed.
  auto date = parse_import_date(c);
  if (!date) return std::unexpected(fmt::format(kBadDateText, label));
  if (auto outside = year_outside(label, shown_date_cell(c, *date), *date, first_year, last_year))
    return std::unexpected(std::move(*outside));
  return std::move(*date);
}

// The checks of one row that need nothing but its cells.
RowResult read_row(const Columns& columns, const CsvRow& raw, std::uint64_t line) {
  // Checks run from here downwards and the first fault ends the row, so their order decides which
  // message a row with several faults gets.
  const Cells cell{columns, raw};
  PeopleImportRow row;
  row.line = line;

  // A blank cell leaves the position absent, for resolve_positions to look up later; a written 0
  // is refused rather than treated as blank.
  if (const std::string_view no = cell(F::user_no); !no.empty()) {
    const auto v = base::parse_u32(no);
    if (!v || *v < 1 || *v > kLastUserNo) return refuse_row(line, kBadUserNoText);
    row.user_no = *v;
  }

  row.name = std::string(cell(F::name));
  row.emp_id = std::string(cell(F::emp_id));
  row.alias = std::string(cell(F::alias));
  if (row.name.empty()) {
    // A row without a name is accepted solely as a bare position. With user_no 12 and nothing else
    // it becomes a slot_only row; with 12 and an employee number it is refused.
    bool only_position = row.user_no.has_value();
    // Walks the raw cells rather than the known fields, so text under a header the catalogue does
    // not know also counts as content. The two columns a conversion writes are left out, since
    // they say nothing about the person.
    for (std::size_t col = 0; only_position && col < raw.size(); ++col)
      if (col != columns.at(F::user_no) && !columns.written_by_conversion(col) && !base::trim_space(raw.cell(col)).empty())
        only_position = false;
    if (!only_position) return refuse_row(line, kNameBlankText);
    // A fresh row is returned before the clearing step below, so a bare position carries an empty
    // `cleared` list even when the table has clearable columns that are blank.
    PeopleImportRow slot;
    slot.line = line;
    slot.user_no = row.user_no;
    slot.slot_only = true;
    return slot;
  }

  // The two arrays are paired by index alone, so a new clearable key must go into both at the same
  // place. A missing column is not listed, only a blank cell under an existing one. The views
  // pushed point at constants and stay valid after the table is gone.
  for (std::size_t k = 0; k < kClearableFields.size(); ++k)
    if (columns.has(kClearableFields[k]) && cell(kClearableFields[k]).empty()) row.cleared.push_back(kClearableKeys[k]);
  // Cells the conversion could not read leave what is stored as it is, whatever blank cells do.
  for (const auto key : base::split(cell(F::keep_stored), ','))
    std::erase(row.cleared, base::trim_space(key));

  if (base::char_count(row.name) > kMaxNameChars || base::char_count(row.emp_id) > kMaxNameChars ||
      base::char_count(row.alias) > kMaxNameChars)
    return refuse_row(line, kTooLongText);

  // A written "0" is not the same as a blank cell: it gives a card that is present with value 0,
  // while a blank leaves `card` absent.
  if (const std::string_view c = cell(F::card); !c.empty()) {
    row.card = parse_card_text(c);
    if (!row.card) return refuse_row(line, kBadCardText);
  }
  if (const std::string_view c = cell(F::pin); !c.empty()) {
    // The digit test comes first so that a sign is refused whatever the number parser accepts;
    // parse_u16 then sets the upper limit of 65535.
    const bool digits = std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const auto v = digits ? base::parse_u16(c) : std::nullopt;
    if (!v) return refuse_row(line, kBadPinText);
    row.pin = *v;
  }
  if (const std::string_view c = cell(F::gender); !c.empty()) {
    if (c == "男" || c == "0") row.gender = 0;
    else if (c == "女" || c == "1") row.gender = 1;
    else return refuse_row(line, kBadGenderText);
  }
  if (const std::string_view c = cell(F::birthday); !c.empty()) {
    // A birthday that is no date is kept as the person wrote it; one that is a date keeps to the
    // years a birthday may have.
    if (auto date = parse_import_date(c)) {
      // "85/03/04" reads as a date in the year 85, so it is refused here instead of being kept as
      // free text.
      if (auto outside = year_outside(kBirthdayLabel, shown_date_cell(c, *date), *date, kFirstBirthYear, kLastBirthYear))
        return refuse_row(line, std::move(*outside));
      row.birthday = std::move(*date);
    } else {
      row.birthday = std::string(c);
    }
  }
  // Names are taken as written. The position is looked up later by check_groups_and_positions; the
  // department goes through this parse without a lookup.
  row.department = text_field(cell(F::department));
  row.position = text_field(cell(F::position));
  if (const std::string_view c = cell(F::employment_start); !c.empty()) {
    auto date = row_date(c, kStartLabel, kFirstWorkYear, kLastWorkYear);
    if (!date) return refuse_row(line, date.error());
    row.employment_start = std::move(*date);
  }
  if (const std::string_view c = cell(F::employment_end); !c.empty()) {
    auto date = row_date(c, kEndLabel, kFirstWorkYear, kLastWorkYear);
    if (!date) return refuse_row(line, date.error());
    row.employment_end = std::move(*date);
  }
  if (const std::string_view c = cell(F::employment_status); !c.empty()) {
    const auto v = word_value(kStatusWords, c);
    if (!v) return refuse_row(line, kBadStatusText);
    row.employment_status = std::string(*v);
  }
  if (const std::string_view c = cell(F::person_kind); !c.empty()) {
    const auto v = word_value(kKindWords, c);
    if (!v) return refuse_row(line, kBadKindText);
    row.person_kind = std::string(*v);
  }
  row.national_id = text_field(cell(F::national_id));
  row.phone = text_field(cell(F::phone));
  row.email = text_field(cell(F::email));
  row.address = text_field(cell(F::address));
  row.car_no = text_field(cell(F::car_no));
  row.department1 = integer_field(cell(F::department1));
  row.department2 = integer_field(cell(F::department2));
  row.attendance_group = integer_field(cell(F::attendance_group));
  row.time_zone = integer_field(cell(F::time_zone));
  row.door_group = integer_field(cell(F::door_group));
  row.access_level = integer_field(cell(F::access_level));
  row.access_mode = integer_field(cell(F::access_mode));
  row.valid_from = text_field(cell(F::valid_from));
  row.valid_to = text_field(cell(F::valid_to));
  row.expiry_enabled = integer_field(cell(F::expiry_enabled));
  row.department1_name = text_field(cell(F::department1_name));
  row.department2_name = text_field(cell(F::department2_name));
  row.attendance_group_name = text_field(cell(F::attendance_group_name));
  row.phone2 = text_field(cell(F::phone2));

  // The mode cell is the switch for the whole group of access settings: when it is blank the other
  // policy cells are not read and access_policy stays absent.
  if (!cell(F::policy_mode).empty()) {
    auto policy = read_policy(cell, line);
    if (!policy) return std::unexpected(policy.error());
    row.access_policy = *policy;
  }
  for (const auto& code : {row.department1, row.department2})
    if (code && (*code < 0 || *code > 255)) return refuse_row(line, kBadDepartmentCodeText);
  if (const std::string_view c = cell(F::lift); !c.empty()) {
    // A cell of separators alone leaves lift_floors absent, and since the cell was not blank the
    // key is not in `cleared` either.
    std::string floors = split_lift_cell(c);
    if (!floors.empty()) row.lift_floors = std::move(floors);
  }
  return row;
}

using Check = TableOutcome<void>;

// Rows without a position take the one of the stored person with their employee number, else the
// holder of their card.
Check resolve_positions(const StoredPeople& stored, std::vector<PeopleImportRow>& rows) {
  // A position written in the table always wins. A row for which neither lookup finds anyone keeps
  // user_no absent and is not refused for it.
  for (PeopleImportRow& row : rows) {
    if (row.user_no) continue;
    if (!row.emp_id.empty()) {
      const auto holders = stored.with_emp_id(row.emp_id);
      // Several holders of one employee number are refused even if the card would settle the
      // matter; the card is tried when nobody holds the number.
      if (holders.size() > 1)
        return refuse_row(row.line, fmt::format(kEmpIdAmbiguousText, row.emp_id, holders.size()));
      if (holders.size() == 1) {
        row.user_no = holders.front();
        continue;
      }
    }
    // Value 0 means no card and must not be looked up. Unlike employee numbers, several holders of
    // a card are no refusal: the first one is taken.
    if (row.card && row.card->value != 0) {
      const auto holders = stored.with_card(row.card->value);
      if (!holders.empty()) row.user_no = holders.front();
    }
  }
  return {};
}

Check check_pins(const StoredPeople& stored, const std::vector<PeopleImportRow>& rows) {
  // Maps each PIN to the line of the row that used it first.
  std::unordered_map<std::uint16_t, std::uint64_t> first_row;
  for (const PeopleImportRow& row : rows) {
    // PIN 0 may appear in any number of rows, as may a row without a PIN.
    if (!row.pin || *row.pin == 0) continue;
    const auto [at, added] = first_row.emplace(*row.pin, row.line);
    if (!added)
      return refuse_row(row.line, fmt::format(kPinRepeatedText, at->second));
    // The lookup takes the row's position along with the PIN, which is why resolve_positions has
    // to run first. A row still without one passes 0, a number no position cell can hold.
    if (auto holder = stored.pin_holder(*row.pin, row.user_no.value_or(0)))
      return refuse_row(row.line, fmt::format(kPinHeldText, holder->first, holder->second));
  }
  return {};
}

Check normalize_lift_floors(db::Db& db, std::vector<PeopleImportRow>& rows) {
  // Results by list as it came from the cell, so a list shared by thousands of rows is normalised
  // against the database once.
  std::map<std::string, std::expected<std::string, std::string>, std::less<>> known;
  for (PeopleImportRow& row : rows) {
    if (!row.lift_floors) continue;
    auto at = known.find(*row.lift_floors);
    if (at == known.end()) at = known.emplace(*row.lift_floors, lift::normalize_lift_floor_list(db, *row.lift_floors)).first;
    if (!at->second)
      return refuse_row(row.line, at->second.error());
    // From here on the row holds the normalised list in place of the text from the cell.
    row.lift_floors = *at->second;
  }
  return {};
}

Check check_groups_and_positions(db::Db& db, const std::vector<PeopleImportRow>& rows) {
  // Answers are remembered for the length of this call, so each distinct group or position name
  // costs one query however many rows use it.
  std::map<std::int64_t, bool> groups;
  std::map<std::string, bool, std::less<>> positions;
  for (const PeopleImportRow& row : rows) {
    if (row.access_policy) {
      const std::int64_t id = row.access_policy->policy_group;
      auto at = groups.find(id);
      if (at == groups.end()) {
        auto exists = db.query_int(kGroupExistsSql, id);
        // A failed query is nobody's row, so it refuses the table without naming a line; a missing
        // group names the row.
        if (!exists) return refuse_table(db::refused(exists.error()).error());
        at = groups.emplace(id, exists->value_or(0) != 0).first;
      }
      if (!at->second) return refuse_row(row.line, fmt::format(kNoGroupText, id));
    }
    if (row.position) {
      auto at = positions.find(*row.position);
      if (at == positions.end()) {
        // The cache compares names exactly while the query ignores ASCII case, so "Clerk" and
        // "clerk" are asked separately and get the same answer.
        auto id = find_org_unit_by_name(db, OrgTable::positions, *row.position);
        if (!id) return refuse_table(db::refused(id.error()).error());
        // Just the fact that the name exists is kept; the row goes on carrying the name, not the
        // id.
        at = positions.emplace(*row.position, id->has_value()).first;
      }
      if (!at->second)
        return refuse_row(row.line, fmt::format(kNoPositionText, *row.position));
    }
  }
  return {};
}

}  // namespace

std::optional<ImportCard> parse_card_text(std::string_view cell) {
  std::uint32_t value = 0;
  // Both forms lead to one value: "12:345" is 12 × 65536 + 345 = 786777, the same card as the cell
  // "786777".
  if (const std::size_t colon = cell.find(':'); colon != std::string_view::npos) {
    const auto high = base::parse_u32(base::trim_space(cell.substr(0, colon)));
    const auto low = base::parse_u32(base::trim_space(cell.substr(colon + 1)));
    // With both parts held to 65535 the sum below peaks at 4294967295, which just fits 32 bits.
    if (!high || !low || *high > 65535 || *low > 65535) return std::nullopt;
    value = *high * 65536u + *low;
  } else {
    const auto v = base::parse_u32(cell);
    if (!v) return std::nullopt;
    value = *v;
  }
  // "0" and "0:0" both end as the empty card, so its text is empty rather than a formatted zero.
  if (value == 0) return ImportCard{};
  return ImportCard{value, base::card_code_text(value)};
}

std::optional<std::string> parse_import_date(std::string_view cell) {
  const std::string_view t = base::trim_space(cell);
  if (is_plain_decimal(t)) {
    // A spreadsheet's day number; its fraction is the time of day.
    if (t.starts_with('-')) return std::nullopt;
    // Without a "." find gives npos and substr keeps everything. A cell such as ".5" leaves
    // nothing, which counts as day 0 below and fails the lower bound.
    std::string_view whole = t.substr(0, t.find('.'));
    if (whole.starts_with('+')) whole.remove_prefix(1);
    const auto number = whole.empty() ? std::optional<std::uint64_t>(0) : base::parse_u64(whole);
    if (!number || *number < kFirstDayNumber || *number >= kEndDayNumber) return std::nullopt;
    using namespace std::chrono;
    // The bounds above make the cast to int fit. As an example, 45000.75 loses its fraction and
    // day 45000 gives 2023-03-15.
    return base::format_date(year_month_day{sys_days{year{1899} / December / 30} + days{static_cast<int>(*number)}});
  }
  // Whatever follows the first space is dropped as a time: "2024/1/5 08:30" becomes "2024-1-5" and
  // is then read in three parts.
  std::string dashed(t.substr(0, t.find(' ')));
  std::replace(dashed.begin(), dashed.end(), '/', '-');
  const auto parts = base::split(dashed, '-');
  if (parts.size() != 3) return std::nullopt;
  const auto y = base::parse_i64(parts[0]);
  const auto m = base::parse_u32(parts[1]);
  const auto d = base::parse_u32(parts[2]);
  // These limits come before the chrono types are built, because those hold small integers and a
  // larger number could turn into a different, valid-looking one.
  if (!y || !m || !d || *y < -32767 || *y > 32767 || *m > 12 || *d > 31) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                         std::chrono::day(*d)};
  // Catches what the limits let through: month or day 0, and days the month does not have, such as
  // 2023-02-29.
  if (!date.ok()) return std::nullopt;
  return base::format_date(date);
}

std::optional<std::string> year_outside(std::string_view label, std::string_view shown, std::string_view date,
                                        int first_year, int last_year) {
  // Expects a date ending in "-MM-DD": cutting six characters from the back leaves the year,
  // "2024" from "2024-01-15", whatever its length. A year that cannot be read is treated as
  // outside.
  const auto year = base::parse_i64(date.substr(0, date.size() - 6));
  if (year && *year >= first_year && *year <= last_year) return std::nullopt;
  return fmt::format(timezones::kYearOutsideText, label, shown, first_year, last_year);
}

bool header_names_person(const CsvRow& header) { return Columns(header).has(F::name); }

std::optional<std::size_t> table_column(const CsvRow& header, std::string_view key) {
  // The key must be spelled as in the catalogue, since it is not normalised. It leads to the
  // field, not to a header of that name, so "birthday" also finds a column headed 生日.
  const auto known = std::find_if(std::begin(kHeaders), std::end(kHeaders), [&](const Header& h) { return h.name == key; });
  if (known == std::end(kHeaders)) return std::nullopt;
  const Columns columns(header);
  if (!columns.has(known->field)) return std::nullopt;
  return columns.at(known->field);
}

// Looks at one cell by itself, so it also says yes to a second column for a field that an earlier
// column already supplies.
bool table_reads_header(std::string_view cell) {
  const std::string h = normalize_header(cell);
  return std::any_of(std::begin(kHeaders), std::end(kHeaders), [&](const Header& known) { return known.name == h; });
}

db::Result<std::optional<std::int64_t>> find_org_unit_by_name(db::Db& db, OrgTable table, std::string_view name) {
  return db.query_int(table == OrgTable::departments ? kDepartmentByNameSql : kPositionByNameSql, name);
}

// Expects the English key from kClearableKeys, such as "card", not a header label.
bool PeopleImportRow::has_cleared(std::string_view key) const {
  return std::find(cleared.begin(), cleared.end(), key) != cleared.end();
}

// Asks whether values are present, not what they are, so gender 0 counts. Department and position
// names, employment fields, person_kind and lift floors are not part of it.
bool PeopleImportRow::has_legacy_profile() const {
  return gender || birthday || national_id || phone || email || address || car_no || department1 || department2 ||
         attendance_group || time_zone || door_group || access_level || access_mode || expiry_enabled || valid_from ||
         valid_to || department1_name || department2_name || attendance_group_name || phone2;
}

std::unexpected<TableRefusal> refuse_row(std::uint64_t line, std::string reason) {
  // `reason` is used twice. Braced initialisers are evaluated from left to right, so the full text
  // is formatted before the string is moved into RefusedRow; swapping the two would format an
  // emptied string.
  return std::unexpected(TableRefusal{base::Refusal{base::RefusalKind::invalid_input, fmt::format(kRowText, line, reason)},
                                      RefusedRow{line, std::move(reason)}});
}

std::unexpected<TableRefusal> refuse_table(base::Refusal refusal) {
  return std::unexpected(TableRefusal{std::move(refusal), std::nullopt});
}

TableOutcome<std::vector<PeopleImportRow>> parse_people_table(db::Db& db, const StoredPeople& stored,
                                                              std::string_view text) {
  const auto bad = [](std::string_view why) {
    return refuse_table(base::Refusal{base::RefusalKind::invalid_input, std::string(why)});
  };
  // The size is checked in bytes before anything is split, so an oversized text costs no parsing.
  if (text.size() > kMaxTableBytes) return bad(kTableTooLargeText);
  auto table = parse_people_csv(text);
  if (!table) return refuse_table(table.error());
  // A sheet may begin with empty rows; the header is its first row with content.
  const std::size_t header = first_filled_row(*table);
  // At least one row must follow the header: with the header at index 2 the table needs four rows.
  if (table->size() < header + 2) return bad(kNeedRowsText);
  const Columns columns((*table)[header]);
  if (!columns.has(F::name)) return bad(kNoNameColumnText);

  std::vector<PeopleImportRow> rows;
  for (std::size_t index = header + 1; index < table->size(); ++index) {
    const CsvRow& raw = (*table)[index];
    // Skipped rows still advance `index`, so later rows keep the numbers a spreadsheet shows for
    // them.
    if (raw.blank) continue;
    // Rows are named as a spreadsheet program shows them, the first row being 1, or by the
    // number the file they were converted from gave them.
    std::uint64_t line = index + 1;
    // A given number that is unreadable or 0 is ignored and the counted one stays in use.
    if (columns.has(F::source_row))
      if (const auto given = base::parse_u64(base::trim_space(raw.cell(columns.at(F::source_row)))); given && *given > 0)
        line = *given;
    auto row = read_row(columns, raw, line);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  if (rows.empty()) return bad(kNoPeopleText);

  // Positions come first because the PIN pass reads them. Each pass stops at its own first fault,
  // so a PIN fault far down the table is reported before a missing door group near the top.
  if (auto s = resolve_positions(stored, rows); !s) return std::unexpected(s.error());
  if (auto s = check_pins(stored, rows); !s) return std::unexpected(s.error());
  if (auto s = normalize_lift_floors(db, rows); !s) return std::unexpected(s.error());
  if (auto s = check_groups_and_positions(db, rows); !s) return std::unexpected(s.error());
  return rows;
}

}  // namespace people_import
