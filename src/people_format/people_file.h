// An uploaded people file (a workbook, CSV or the older client's text file) turned into the people
// import table, with notes on what had to be dropped. A file in the installation's people file
// format is converted column by column; any other file is taken to be an import table already.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "people_format/format.h"

namespace people_format {

inline constexpr std::size_t kMaxRowNotes = 200;

struct PeopleFileConversion {
  std::string csv;  // header and data lines joined by CR LF
  std::vector<std::string> notes;
  bool formatted = false;
};

// Reads only: the format, departments and door groups. `with_access`: the account holds `access`
// (without it the table carries no access-policy columns at all).
std::expected<PeopleFileConversion, std::string> parse_people_import_file(db::Db& db, std::string_view file_name,
                                                                         std::string_view bytes, bool with_access);

// UTF-8 (a byte-order mark dropped) when the bytes are valid UTF-8; else by their mark UTF-8,
// UTF-16 little- or big-endian; else Big5. Never fails.
std::string decode_people_text(std::string_view bytes);

// The first character of every non-empty slot, "M" included.
std::vector<char> people_slot_codes(const std::vector<std::string>& order);

// Trimmed, "_<" and ">_" wrappers removed, trimmed again, lower-cased.
std::string normalize_header_cell(std::string_view text);

// "YYYYMMDD…" as "YYYY-MM-DD"; none for fewer than 8 bytes, "20000101" or no calendar date.
std::optional<std::string> parse_701_date(std::string_view text);

}  // namespace people_format
