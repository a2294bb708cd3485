// A people import table read and checked into rows: the header recognised by its catalogue of
// English keys and the Chinese labels of the three usage scenarios, every field of every row read
// and checked, then the checks that need the register (positions found by employee number or
// card, PINs, lift floors, door groups, positions). The whole table passes or one message refuses
// it, naming the row at fault. Reads the database, never writes it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "people_import/people_csv.h"
#include "people_import/stored_people.h"

namespace people_import {

inline constexpr std::size_t kMaxTableBytes = 33554432;

// A card as the value the card machines hold (high part × 65536 + low part) and its text, the
// high part, ":" and the low part in five digits. Value 0 is no card, with the empty text.
struct ImportCard {
  std::uint32_t value = 0;
  std::string text;
  bool operator==(const ImportCard&) const = default;
};

// The card cell (already trimmed): "high:low" with each part at most 65535, or one 32-bit number;
// none when it is neither.
std::optional<ImportCard> parse_card_text(std::string_view cell);

// A date cell as "YYYY-MM-DD": a spreadsheet day number from 10000 up to 80000 (days after
// 1899-12-30), or year, month and day separated by "-" or "/" before any space. None when the
// cell is neither.
std::optional<std::string> parse_import_date(std::string_view cell);

// The refusal of a date ("YYYY-MM-DD") whose year lies outside the years given, naming the field
// by `label` and the cell by `shown`, as the person sees it; none for a year inside them.
std::optional<std::string> year_outside(std::string_view label, std::string_view shown, std::string_view date,
                                        int first_year, int last_year);

// The years a birthday may have, in the import table and in the older client's register alike.
inline constexpr int kFirstBirthYear = 1900;
inline constexpr int kLastBirthYear = 2200;

struct ImportExpiry {
  std::uint8_t year = 0;  // minus 2000
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  bool operator==(const ImportExpiry&) const = default;
};

// The access settings of a row whose `policy_mode` cell is filled. The flags that a blank cell
// leaves as stored are 2 for "not given".
struct ImportAccessPolicy {
  std::int64_t policy_group = 0;
  ImportExpiry policy_expire;
  std::uint8_t policy_expire_enable = 2;
  std::uint8_t policy_mode = 0;
  std::uint8_t policy_zone = 0;
  std::uint8_t policy_patrol = 2;
  std::uint8_t policy_apb = 2;
  bool policy_fp_only = false;
  bool policy_card_only = false;
  bool operator==(const ImportAccessPolicy&) const = default;
};

// Two columns only a conversion writes: the row's number in the file it was converted from, for a
// file whose rows the table cannot number by its own (one without a header row); and the keys of
// the clearable fields whose cell the conversion could not read, which keep their stored value
// whatever blank cells do.
inline constexpr std::string_view kSourceRowKey = "source_row";
inline constexpr std::string_view kKeepStoredKey = "keep_stored";

// The keys of the fields whose blank cell a table can mean as "clear it", in catalogue order.
inline constexpr std::string_view kClearableKeys[] = {
    "emp_id", "alias",   "card",  "pin",     "department", "position", "employment_start", "employment_end", "gender",
    "birthday", "national_id", "phone", "email", "address", "car_no", "phone2", "lift"};

// One checked row. Optional fields are absent when their column is missing or their cell blank;
// `cleared` tells the two apart for the clearable keys.
struct PeopleImportRow {
  std::uint64_t line = 0;  // the row's number in a spreadsheet program, the header being 1; blank rows count
  std::optional<std::uint32_t> user_no;
  std::string name;
  std::string emp_id;
  std::string alias;
  std::optional<ImportCard> card;
  std::optional<std::uint16_t> pin;
  // The older client's profile.
  std::optional<std::int64_t> gender;  // 0 male, 1 female
  std::optional<std::string> birthday;  // "YYYY-MM-DD", or the cell as written when it is no date
  std::optional<std::string> national_id, phone, email, address, car_no;
  std::optional<std::int64_t> department1, department2, attendance_group, time_zone, door_group, access_level,
      access_mode, expiry_enabled;
  std::optional<std::string> valid_from, valid_to;
  std::optional<std::string> department1_name, department2_name, attendance_group_name, phone2;
  // Organisation and employment.
  std::optional<std::string> department, position;
  std::optional<std::string> employment_start, employment_end;  // "YYYY-MM-DD"
  std::optional<std::string> employment_status;  // active, leave_pending or inactive
  std::optional<std::string> person_kind;        // staff or member
  std::optional<std::string> lift_floors;
  std::optional<ImportAccessPolicy> access_policy;
  std::vector<std::string_view> cleared;  // of kClearableKeys
  bool slot_only = false;  // the row gives a user position and nothing else

  bool has_cleared(std::string_view key) const;
  // Any of the older client's profile fields is given.
  bool has_legacy_profile() const;
};

// Whether a row read as the table's header names the person's name column.
bool header_names_person(const CsvRow& header);

// Whether a header cell names a column of the table.
bool table_reads_header(std::string_view cell);

// The column of a header row that the table reads for the field of that key ("birthday"), if any.
std::optional<std::size_t> table_column(const CsvRow& header, std::string_view key);

enum class OrgTable { departments, positions };

// The active department or position of that name, letter case aside.
db::Result<std::optional<std::int64_t>> find_org_unit_by_name(db::Db& db, OrgTable table, std::string_view name);

// The row of the table a refusal is about.
struct RefusedRow {
  std::uint64_t line = 0;  // as PeopleImportRow::line
  std::string reason;      // the refusal's text without the row's name
};

// A refusal of a table: its kind and whole text, and the row it names when it is about one.
struct TableRefusal {
  base::Refusal refusal;
  std::optional<RefusedRow> row;
};

template <class T>
using TableOutcome = std::expected<T, TableRefusal>;

// The refusal of one row, whose text names it first: "第 N 列：" and the reason.
std::unexpected<TableRefusal> refuse_row(std::uint64_t line, std::string reason);
// A refusal about the whole table (or the register it is read against).
std::unexpected<TableRefusal> refuse_table(base::Refusal refusal);

// The whole parse: the rows in table order, or the first refusal. `stored` is the register as
// read on the same connection.
TableOutcome<std::vector<PeopleImportRow>> parse_people_table(db::Db& db, const StoredPeople& stored,
                                                              std::string_view text);

}  // namespace people_import
