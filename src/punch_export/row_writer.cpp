#include "punch_export/row_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <tuple>

#include "base/strings.h"
#include "punch_export/formatting.h"
#include "text/big5.h"
#include "text/csv_cell.h"

namespace punch_export {
namespace {

namespace chr = std::chrono;

constexpr std::string_view kRowEnd = "\r\n";
constexpr std::string_view kTextExtension = ".txt";
constexpr std::string_view kSaverStartCode = "ON ";
constexpr std::string_view kSaverOtherCode = "OFF";
constexpr std::string_view kFuncCodePrefix = "(M)";
constexpr std::string_view kAreaCode = "00";
constexpr std::string_view kYearSeparators = ",-/";
constexpr int kRocYearOffset = 1911;

constexpr std::string_view kSpreadsheetNameTemplate = "刷卡紀錄_{}-{}.csv";
constexpr std::string_view kDirectionIn = "進";
constexpr std::string_view kDirectionOut = "出";
constexpr std::string_view kSaverStarted = "節電器啟動";
constexpr std::string_view kSaverStopped = "節電器關閉";
constexpr std::string_view kFromCardMachine = "卡機";

int year_of(base::Date d) { return static_cast<int>(d.year()); }
unsigned month_of(base::Date d) { return static_cast<unsigned>(d.month()); }
unsigned day_of(base::Date d) { return static_cast<unsigned>(d.day()); }
std::string two(unsigned n) { return format_zero_padded(static_cast<std::uint32_t>(n), 2); }

// The layout of the date cell with the year token (and one separator beside it) taken out.
void remove_year_token(std::string& layout) {
  std::size_t at = layout.find("YYYY"), len = 4;
  if (at == std::string::npos) at = layout.find("YY"), len = 2;
  if (at == std::string::npos) return;
  if (at > 0 && kYearSeparators.find(layout[at - 1]) != std::string_view::npos) {
    layout.erase(at - 1, len + 1);
  } else if (at == 0 && len < layout.size() && kYearSeparators.find(layout[len]) != std::string_view::npos) {
    layout.erase(0, len + 1);
  } else {
    layout.erase(at, len);
  }
}

std::string date_cell(const ExportSettings& s, const PunchTime& at) {
  std::string cell(kDateLayouts[s.date_format]);
  if (s.no_year) remove_year_token(cell);
  const int year = year_of(at.date);
  replace_all_text(cell, "YYYY", format_export_year(year, s.roc_calendar, 4));
  replace_all_text(cell, "YY", format_export_year(year, s.roc_calendar, 2));
  replace_all_text(cell, "MM", two(month_of(at.date)));
  replace_all_text(cell, "DD", two(day_of(at.date)));
  replace_all_text(cell, "HH", two(at.hour));
  replace_all_text(cell, "mm", two(at.minute));
  return cell;
}

std::string time_cell(std::uint8_t layout, const PunchTime& at) {
  const std::string h = two(at.hour), m = two(at.minute), sec = two(at.second);
  switch (layout) {
    case 0: return h + m;
    case 1: return h + m + sec;
    case 2: return h + ":" + m;
    case 3: return h + ":" + m + ":" + sec;
    case 4: return h + "," + m + "," + sec;
    default: return {};
  }
}

std::string_view duty_code(const ExportSettings& s, PunchKind kind) {
  switch (kind) {
    case PunchKind::in: return s.shift.duty_on;
    case PunchKind::out: return s.shift.duty_off;
    case PunchKind::saver_start: return kSaverStartCode;
    case PunchKind::saver_other: return kSaverOtherCode;
  }
  return {};
}

// The character of the week table for the weekday (Sunday first); empty when the table is short.
std::string weekday_code(std::string_view table, base::Date date) {
  const unsigned weekday = chr::weekday(chr::sys_days(date)).c_encoding();
  unsigned seen = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if ((static_cast<unsigned char>(table[i]) & 0xC0) == 0x80) continue;
    if (seen++ != weekday) continue;
    std::size_t end = i + 1;
    while (end < table.size() && (static_cast<unsigned char>(table[end]) & 0xC0) == 0x80) ++end;
    return std::string(table.substr(i, end - i));
  }
  return {};
}

// The segment of the punch's minute of the day: 0 to 5, or -1 for none.
int segment_of(const ExportSettings& s, const PunchTime& at) {
  const int minute = at.hour * 60 + at.minute;
  for (std::size_t i = 0; i < s.zones.size(); ++i) {
    const Zone& z = s.zones[i];
    if (z[0] < z[1] && z[0] <= minute && minute <= z[1]) return static_cast<int>(i);
  }
  return -1;
}

std::string segment_letter(int segment) { return segment < 0 ? "?" : std::string(1, static_cast<char>('A' + segment)); }

// The cell of one column id, or none for the skip column.
std::optional<std::string> cell(const ExportSettings& s, const ExportPunch& p, std::uint8_t id) {
  switch (id) {
    case 0: return date_cell(s, p.at);
    case 1: return time_cell(s.time_format, p.at);
    case 2: return std::string(duty_code(s, p.kind));
    case 3: return format_zero_padded(p.node, s.node_digits);
    case kFieldCard: return p.card ? format_card_number(s.card_format, *p.card) : std::string();
    case 5: return p.emp_id;
    case kFieldSkip: return std::nullopt;
    case 7: return format_zero_padded(p.user_no, 6);
    case 8: return p.national_id;
    case 9: return p.alias;
    case 10: return p.name;
    case 11: case 12: case 13: case 14: case 15: return s.user_strings[id - 11];
    case 16: return weekday_code(s.week_table, p.at.date);
    case 17: return pad_text_6(p.department1);
    case 18: return pad_text_6(p.department2);
    case 19: return p.func_code ? std::string(kFuncCodePrefix) + format_zero_padded(std::uint32_t{*p.func_code}, 2) : std::string();
    case 20: return p.address;
    case kFieldSegment: return segment_letter(segment_of(s, p.at));
    case 22:
      return format_export_year(year_of(p.received_date), false, 2) + "/" + two(month_of(p.received_date)) + "/" +
             two(day_of(p.received_date));
    case 23: return std::string(kAreaCode);
    case 24: return p.car_no;
    case 25: return p.attendance_group;
    case 26: return format_zero_padded(p.node, 3);
    case 27: return p.door_name;
    default: return std::string();  // 28 (body temperature) and ids past the table
  }
}

std::string row_text(const ExportSettings& s, const ExportPunch& p, std::optional<std::uint64_t> number) {
  const std::string_view separator = s.separator < kSeparators.size() ? kSeparators[s.separator] : std::string_view();
  std::string row = s.leading;
  bool first = true;
  auto add = [&](std::string_view text) {
    if (!first) row += separator;
    first = false;
    row += s.symbol;
    row += text;
    row += s.symbol;
  };
  if (number) add(*number >= 1000 ? std::to_string(*number) : fmt::format("{:03}", *number));
  for (std::uint8_t id : s.order)
    if (auto c = cell(s, p, id)) add(*c);
  row += s.trailing;
  row += kRowEnd;
  return row;
}

std::string file_name(const ExportSettings& s, base::Date date) {
  const std::string_view fixed = base::trim_space(s.fixed_file_name);
  if (!fixed.empty()) return std::string(fixed);
  const int year = year_of(date) - (s.roc_calendar ? kRocYearOffset : 0);
  std::string key;
  if (s.month_file) {
    key = format_zero_padded(static_cast<std::int32_t>(year), 4) + two(month_of(date));
  } else {
    key = format_zero_padded(static_cast<std::int32_t>(year), s.roc_calendar ? 3 : 4) + two(month_of(date)) +
          two(day_of(date));
  }
  return s.file_prefix + key + std::string(kTextExtension);
}

// The rows of one day, as indexes into the punches, after the reduction the settings ask for.
std::vector<std::size_t> day_rows(const ExportSettings& s, std::span<const ExportPunch> punches,
                                  std::span<const std::size_t> day) {
  const bool by_segment = std::find(s.order.begin(), s.order.end(), kFieldSegment) != s.order.end();
  if (by_segment) {
    std::map<std::tuple<std::uint32_t, std::uint32_t, int>, std::size_t> earliest;
    for (std::size_t i : day) {
      const ExportPunch& p = punches[i];
      auto [it, added] = earliest.try_emplace({p.user_no, p.card.value_or(0), segment_of(s, p.at)}, i);
      if (!added && p.at < punches[it->second].at) it->second = i;
    }
    std::vector<std::size_t> rows;
    for (const auto& [key, i] : earliest) rows.push_back(i);
    return rows;
  }
  if (s.first_last) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::size_t, std::size_t>> ends;
    for (std::size_t i : day) {
      const ExportPunch& p = punches[i];
      auto [it, added] = ends.try_emplace({p.user_no, p.card.value_or(0)}, i, i);
      if (added) continue;
      auto& [first, last] = it->second;
      if (p.at < punches[first].at) first = i;
      if (p.at >= punches[last].at) last = i;
    }
    std::vector<std::size_t> rows;
    for (const auto& [key, fl] : ends) {
      rows.push_back(fl.first);
      if (fl.second != fl.first) rows.push_back(fl.second);
    }
    return rows;
  }
  return {day.begin(), day.end()};
}

std::string spreadsheet_direction(const ExportPunch& p) {
  switch (p.kind) {
    case PunchKind::in: return p.direction_known ? std::string(kDirectionIn) : std::string();
    case PunchKind::out: return p.direction_known ? std::string(kDirectionOut) : std::string();
    case PunchKind::saver_start: return std::string(kSaverStarted);
    case PunchKind::saver_other: return std::string(kSaverStopped);
  }
  return {};
}

void append_csv_row(std::string& out, std::span<const std::string> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += text::quote_csv_cell(cells[i]);
  }
  out += kRowEnd;
}

}  // namespace

PunchFiles write_punch_rows(const ExportSettings& s, std::span<const ExportPunch> punches) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < punches.size(); ++i)
    if (export_punch_included(s, punches[i])) kept.push_back(i);
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return punches[a].at.date < punches[b].at.date; });

  PunchFiles out;
  std::map<std::string, std::size_t, std::less<>> file_of_name;
  for (std::size_t begin = 0; begin < kept.size();) {
    const base::Date date = punches[kept[begin]].at.date;
    std::size_t end = begin;
    while (end < kept.size() && punches[kept[end]].at.date == date) ++end;

    const std::string name = file_name(s, date);
    auto [it, added] = file_of_name.try_emplace(name, out.files.size());
    if (added) out.files.push_back(PunchFile{name, s.encoding == TextEncoding::utf8_bom ? std::string(base::kUtf8Bom) : std::string(), 0});
    PunchFile& file = out.files[it->second];

    std::uint64_t number = 0;
    for (std::size_t i : day_rows(s, punches, std::span(kept).subspan(begin, end - begin))) {
      const std::string row = row_text(s, punches[i], s.row_number ? std::optional(++number) : std::nullopt);
      if (s.encoding == TextEncoding::ansi) {
        const text::Big5Replaced big5 = text::big5_encode_replacing(row);
        file.bytes.append(big5.bytes.begin(), big5.bytes.end());
        out.replaced_chars += big5.replaced;
      } else {
        file.bytes += row;
      }
      ++file.rows;
    }
    begin = end;
  }
  return out;
}

PunchFiles build_spreadsheet_punch_file(const ExportSettings& s, std::span<const ExportPunch> punches, base::Date first,
                                        base::Date last) {
  std::vector<const ExportPunch*> kept;
  for (const ExportPunch& p : punches)
    if (export_punch_included(s, p)) kept.push_back(&p);
  PunchFiles out;
  if (kept.empty()) return out;
  std::stable_sort(kept.begin(), kept.end(), [](const ExportPunch* a, const ExportPunch* b) {
    return std::tie(a->at, a->user_no) < std::tie(b->at, b->user_no);
  });

  std::string bytes(base::kUtf8Bom);
  std::vector<std::string> cells(kSpreadsheetHeader.begin(), kSpreadsheetHeader.end());
  append_csv_row(bytes, cells);
  for (const ExportPunch* p : kept) {
    cells = {p->emp_id,
             p->name,
             base::format_date(p->at.date),
             fmt::format("{:02}:{:02}:{:02}", p->at.hour, p->at.minute, p->at.second),
             p->door_name,
             spreadsheet_direction(*p),
             p->func_code ? std::string(kFromCardMachine) : p->door_name};
    append_csv_row(bytes, cells);
  }
  const std::string name = fmt::format(kSpreadsheetNameTemplate, base::strip_hyphens(base::format_date(first)),
                                       base::strip_hyphens(base::format_date(last)));
  out.files.push_back(PunchFile{name, std::move(bytes), kept.size()});
  return out;
}

}  // namespace punch_export
