#include "people_import/people_csv.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/strings.h"

namespace people_import {
namespace {


std::string_view without_boms(std::string_view text) {
  while (text.starts_with(base::kUtf8Bom)) text.remove_prefix(base::kUtf8Bom.size());
  return text;
}

// Reads the rows of a text one at a time, so that a caller can stop at a bound without the rest
// of the text ever being split.
// Where the unquoted text from `at` ends: at the next comma or line end.
std::size_t cell_text_end(std::string_view s, std::size_t at) {
  const char* p = s.data() + at;
  const char* const end = s.data() + s.size();
  while (p != end && *p != ',' && *p != '\n' && *p != '\r') ++p;
  return static_cast<std::size_t>(p - s.data());
}

class RowReader {
 public:
  explicit RowReader(std::string_view text) : s_(without_boms(text)) {}

  // The next row; none at the end of the text.
  base::Outcome<std::optional<CsvRow>> next() {
    if (at_ >= s_.size()) return std::optional<CsvRow>{};
    CsvRow row;
    std::size_t cell_start = 0;
    bool quoted = false;
    const auto end_cell = [&]() -> bool {
      if (row.ends.size() == kMaxRowCells) return false;
      if (!base::trim_space(std::string_view(row.text).substr(cell_start)).empty()) row.blank = false;
      row.ends.push_back(static_cast<std::uint32_t>(row.text.size()));
      cell_start = row.text.size();
      return true;
    };
    const auto too_many_cells = [&] {
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kTooManyCellsText, index_ + 1));
    };
    while (at_ < s_.size()) {
      if (quoted) {
        // Up to the next quote at once: a table of 32 MB is read here.
        const std::size_t quote = std::min(s_.find('"', at_), s_.size());
        row.text.append(s_.substr(at_, quote - at_));
        at_ = quote;
        if (at_ == s_.size()) break;
        ++at_;
        if (at_ < s_.size() && s_[at_] == '"') {
          row.text += '"';
          ++at_;
        } else {
          quoted = false;
        }
        continue;
      }
      const char c = s_[at_++];
      if (c == ',') {
        if (!end_cell()) return too_many_cells();
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && at_ < s_.size() && s_[at_] == '\n') ++at_;
        if (!end_cell()) return too_many_cells();
        ++index_;
        return std::optional<CsvRow>{std::move(row)};
      } else if (c == '"' && row.text.size() == cell_start) {
        quoted = true;
      } else {
        // The rest of the cell's text at once; a quote inside it is a character of the cell.
        const std::size_t stop = cell_text_end(s_, at_);
        row.text += c;
        row.text.append(s_.substr(at_, stop - at_));
        at_ = stop;
      }
    }
    if (quoted) return base::refuse(base::RefusalKind::invalid_input, kUnpairedQuoteText);
    // A last line without its line end; a final line end adds no row.
    if (row.text.size() == cell_start && row.ends.empty()) return std::optional<CsvRow>{};
    if (!end_cell()) return too_many_cells();
    ++index_;
    return std::optional<CsvRow>{std::move(row)};
  }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
  std::size_t index_ = 0;  // of the row being read; the header is 0
};

CsvRow blank_row() {
  CsvRow row;
  row.ends.push_back(0);
  return row;
}

}  // namespace

std::string_view CsvRow::cell(std::size_t i) const {
  if (i >= ends.size()) return {};
  const std::size_t from = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(from, ends[i] - from);
}

base::Outcome<CsvTable> parse_people_csv(std::string_view text) {
  RowReader reader(text);
  CsvTable rows;
  // Blank rows wait here until a row with content shows they are not the end of the table.
  std::size_t waiting_blank = 0;
  for (;;) {
    auto row = reader.next();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    if ((*row)->blank) {
      ++waiting_blank;
      continue;
    }
    if (rows.size() + waiting_blank + 1 > kMaxTableRows)
      return base::refuse(base::RefusalKind::invalid_input, kTooManyPeopleText);
    for (; waiting_blank > 0; --waiting_blank) rows.push_back(blank_row());
    rows.push_back(std::move(**row));
  }
  return rows;
}

std::size_t first_filled_row(const CsvTable& table) {
  std::size_t at = 0;
  while (at < table.size() && table[at].blank) ++at;
  return at;
}

base::Outcome<CsvRow> read_csv_header(std::string_view text) {
  RowReader reader(text);
  for (;;) {
    auto row = reader.next();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return CsvRow{};
    if (!(*row)->blank) return std::move(**row);
  }
}

std::string normalize_header(std::string_view cell) {
  std::string_view t = base::trim_space(cell);
  while (t.starts_with(base::kUtf8Bom)) t.remove_prefix(base::kUtf8Bom.size());
  return base::ascii_lower(base::trim_space(t));
}

bool table_sets_access(std::string_view text) {
  auto header = read_csv_header(text);
  if (!header) return false;
  for (std::size_t i = 0; i < header->size(); ++i) {
    const std::string h = normalize_header(header->cell(i));
    if (h.find("policy_") != std::string::npos || h == "door_group" || h == "access_mode" || h == "time_zone")
      return true;
  }
  return false;
}

}  // namespace people_import
