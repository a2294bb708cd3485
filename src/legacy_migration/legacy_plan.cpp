/*
 * Fits a plan scanned from the older installation's folders to the current database, editing the
 * plan in place. What cannot be taken over is removed, and a text in plan.skipped or plan.adjusted
 * says so; an error of the scan itself is the one failure handed to the caller. Time zones are
 * kept or dropped as a whole, people lose single clashing cells first and then whole rows, and
 * punches go when none can be read. People travel between the steps as CSV text in
 * plan.people_text, so each step parses it anew and writes it back.
 */
#include "legacy_migration/legacy_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/parse.h"
#include "base/strings.h"
#include "legacy/punch_files.h"
#include "people_import/import_preview.h"
#include "people_import/people_csv.h"
#include "people_import/people_table.h"

namespace legacy_migration {
namespace {

// These texts are filled by position: a changed order of placeholders must be matched where the
// text is formatted. {:02} pads a zone number, so 5 appears as #05.
constexpr const char* kSelfLink = "701 時段 #{:02} 連結到自身；未套用任何資料";
constexpr const char* kMissingLink = "701 時段 #{:02} 連結到不存在的時段 #{:02}；請先修正舊系統設定";
constexpr const char* kZonesLeftOut = "{}（通行時段略過）";
constexpr const char* kEmpIdDropped = "人員 {}：工號 {} 與 {} 重複，人照常匯入、工號未帶入";
constexpr const char* kCardDropped = "人員 {}：卡號 {} 與 {} 重複，人照常匯入、卡號未帶入";
constexpr const char* kPinDropped = "人員 {}：開門密碼與 {} 重複，人照常匯入、密碼未帶入（之後請補設）";
constexpr std::string_view kPeopleUnparsable = "人員資料格式無法解析，人員略過";
constexpr std::string_view kPeopleCheckFailed = "人員資料檢查未通過";
constexpr const char* kRowLeftOut = "人員 #{} {}：{}；這一位略過";
constexpr const char* kPeopleLeftOut = "{}；人員略過，其他資料照常匯入";

// Accepted headings for each column. Only the heading from the table goes through normalize_header
// before the comparison, so a new entry must be spelled the way that function returns it.
constexpr std::array<std::string_view, 3> kPositionHeaders = {"user_no", "用戶位置", "位置編號"};
constexpr std::array<std::string_view, 2> kNameHeaders = {"name", "姓名"};
constexpr std::array<std::string_view, 2> kEmpIdHeaders = {"emp_id", "工號"};
constexpr std::array<std::string_view, 2> kCardHeaders = {"card", "卡號"};
constexpr std::array<std::string_view, 3> kPinHeaders = {"pin", "密碼", "開門密碼"};

// A link of 127 is treated like 0, as no link at all, and is not looked up.
constexpr std::uint8_t kNoLinkHigh = 127;

using Cells = std::vector<std::string>;
using Table = std::vector<Cells>;

// The leftmost matching heading wins when two columns carry accepted names; none when no heading
// matches.
template <std::size_t N>
std::optional<std::size_t> find_column(const Cells& header, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string h = people_import::normalize_header(header[i]);
    if (std::find(names.begin(), names.end(), h) != names.end()) return i;
  }
  return std::nullopt;
}

// Rows may be shorter than the header, so a missing column and a missing cell both read as empty.
// A non-empty result therefore proves that the column exists and the row reaches it, which the
// clearing of cells in fit_people relies on.
std::string_view cell_of(const Cells& row, std::optional<std::size_t> col) {
  if (!col || *col >= row.size()) return {};
  return base::trim_ascii(row[*col]);
}

// Copies the parsed rows into strings of their own, so that cells can be cleared and rows erased
// before the table is written again.
std::optional<Table> read_table(std::string_view text) {
  auto parsed = people_import::parse_people_csv(text);
  if (!parsed) return std::nullopt;
  Table table;
  table.reserve(parsed->size());
  for (const auto& row : *parsed) {
    Cells cells;
    cells.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) cells.emplace_back(row.cell(i));
    table.push_back(std::move(cells));
  }
  return table;
}

// Every cell is quoted, so commas and line breaks inside one survive the next parse. A quote is
// doubled: a"b is written as "a""b".
std::string write_table(const Table& table) {
  std::string out;
  for (const auto& row : table) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      out += '"';
      for (char c : row[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

// A link may point to a zone of the same plan or to one already stored. The first bad link, or a
// failed query, removes all zones of the plan and leaves one message; with no bad link the plan is
// untouched.
void check_zone_links(db::Db& db, LegacyImportPlan& plan) {
  std::unordered_set<std::uint8_t> numbers;
  // Collected before any link is checked, so a zone may link to one that comes later in the list.
  for (const auto& z : plan.time_zones) numbers.insert(z.number);
  std::optional<std::string> stop;
  for (const auto& z : plan.time_zones) {
    if (z.link == 0 || z.link == kNoLinkHigh) continue;
    if (z.link == z.number) {
      stop = fmt::format(kSelfLink, z.number);
      break;
    }
    if (numbers.contains(z.link)) continue;
    auto stored = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM time_zones WHERE idx=?1)", static_cast<int>(z.link));
    if (!stored) {
      stop = stored.error().display();
      break;
    }
    if (!stored->value_or(0)) {
      stop = fmt::format(kMissingLink, z.number, z.link);
      break;
    }
  }
  if (!stop) return;
  plan.skipped.push_back(fmt::format(kZonesLeftOut, *stop));
  plan.time_zones.clear();
}

// The query turns NULL into an empty text or 0, and fit_people treats both as "has none", so they
// never clash.
struct RegisterPerson {
  std::uint32_t user_no = 0;
  std::string emp_id;
  std::uint32_t card = 0;
  std::uint32_t pin = 0;
};

// How messages name a person: "#12 王小明", or "#12".
class PersonLabels {
 public:
  PersonLabels(db::Db& db, const Table& table, std::optional<std::size_t> pos_col, std::optional<std::size_t> name_col)
      : db_(db) {
    for (std::size_t r = 1; r < table.size(); ++r) {
      auto pos = base::parse_u32(cell_of(table[r], pos_col));
      // Later rows overwrite earlier ones, even with an empty name; the lookup then falls back to
      // the stored name.
      if (pos) last_name_[*pos] = std::string(cell_of(table[r], name_col));
    }
  }

  std::string operator()(std::uint32_t user_no) {
    std::string name;
    auto it = last_name_.find(user_no);
    // A name that merely repeats the number counts as no name, which avoids labels such as "#12
    // 12".
    if (it != last_name_.end() && !it->second.empty() && it->second != std::to_string(user_no)) {
      name = it->second;
    } else {
      auto stored = db_.query_text("SELECT COALESCE(name,'') FROM users WHERE user_no=?1", user_no);
      if (stored && *stored) name = **stored;
    }
    return name.empty() ? fmt::format("#{}", user_no) : fmt::format("#{} {}", user_no, name);
  }

 private:
  // Held by reference, so the database must outlive this object.
  db::Db& db_;
  std::unordered_map<std::uint32_t, std::string> last_name_;
};

// Numbers that do not fit 16 bits give none: 65535 reads, 65536 does not. Such a cell takes no
// part in the clash check and stays as it is.
std::optional<std::uint32_t> read_pin(std::string_view cell) {
  auto pin = base::parse_u16(cell);
  if (!pin) return std::nullopt;
  return *pin;
}

std::optional<std::uint32_t> read_card(std::string_view cell) {
  auto card = people_import::parse_card_text(cell);
  if (!card) return std::nullopt;
  return card->value;
}

// Clears employee numbers, cards and PINs that already belong to someone else, keeping the
// person's row. Owners are gathered from the register first and then from the rows in order, so a
// stored value beats an imported one and an earlier row beats a later one. Without a data row or a
// position column the text stays unchanged.
void fit_people(db::Db& db, LegacyImportPlan& plan, bool update) {
  plan.adjusted.clear();
  plan.dropped_cards.clear();
  auto parsed = read_table(plan.people_text);
  if (!parsed || parsed->size() < 2) return;
  Table& table = *parsed;
  const Cells& header = table.front();
  const auto pos_col = find_column(header, kPositionHeaders);
  if (!pos_col) return;
  const auto name_col = find_column(header, kNameHeaders);
  const auto emp_col = find_column(header, kEmpIdHeaders);
  const auto card_col = find_column(header, kCardHeaders);
  const auto pin_col = find_column(header, kPinHeaders);

  std::vector<RegisterPerson> register_people;
  bool register_read = false;
  if (auto st = db.prepare("SELECT user_no,COALESCE(emp_id,''),COALESCE(card_tag,0),COALESCE(pin,0) FROM users")) {
    register_read = true;
    for (;;) {
      auto row = st->step();
      if (!row) {
        // A half-read register is discarded. The check then runs on the table alone, and clashes
        // between its own rows are still found.
        register_read = false;
        register_people.clear();
        break;
      }
      if (!*row) break;
      register_people.push_back({static_cast<std::uint32_t>(st->int64(0)), st->text(1),
                                 static_cast<std::uint32_t>(st->int64(2)), static_cast<std::uint32_t>(st->int64(3))});
    }
  }
  std::unordered_set<std::uint32_t> stored_positions;
  for (const auto& p : register_people) stored_positions.insert(p.user_no);

  // The written positions and, for each, its last row.
  std::unordered_map<std::uint32_t, std::size_t> last_row;
  for (std::size_t r = 1; r < table.size(); ++r) {
    auto pos = base::parse_u32(cell_of(table[r], pos_col));
    if (!pos) continue;
    // Without update, people already stored are not written, so their rows claim nothing and are
    // not edited below.
    if (update || !stored_positions.contains(*pos)) last_row[*pos] = r;
  }

  std::unordered_map<std::string, std::uint32_t> emp_owner;
  std::unordered_map<std::uint32_t, std::uint32_t> card_owner, pin_owner;
  if (register_read) {
    for (const auto& p : register_people) {
      auto written = last_row.find(p.user_no);
      // A stored value blocks others only while its holder keeps it: the person is not written, or
      // the last row leaves the cell blank. If #12 has card 500 stored and its last row brings
      // 600, 500 is free for #20. A missing column needs no owners, since no row can then bring a
      // value to clash.
      auto keeps = [&](std::optional<std::size_t> col) {
        if (written == last_row.end()) return true;
        return col && cell_of(table[written->second], col).empty();
      };
      if (!p.emp_id.empty() && keeps(emp_col)) emp_owner.try_emplace(p.emp_id, p.user_no);
      if (p.card != 0 && keeps(card_col)) card_owner.try_emplace(p.card, p.user_no);
      if (p.pin != 0 && keeps(pin_col)) pin_owner.try_emplace(p.pin, p.user_no);
    }
  }

  PersonLabels label(db, table, pos_col, name_col);
  for (std::size_t r = 1; r < table.size(); ++r) {
    Cells& row = table[r];
    auto pos = base::parse_u32(cell_of(row, pos_col));
    if (!pos || !last_row.contains(*pos)) continue;
    const std::uint32_t me = *pos;
    if (auto emp = std::string(cell_of(row, emp_col)); !emp.empty()) {
      auto [it, fresh] = emp_owner.try_emplace(emp, me);
      // The same person may repeat a value over several rows; only another owner is a clash.
      if (!fresh && it->second != me) {
        plan.adjusted.push_back(fmt::format(kEmpIdDropped, label(me), emp, label(it->second)));
        row[*emp_col].clear();
      }
    }
    if (auto text = std::string(cell_of(row, card_col)); !text.empty()) {
      auto card = read_card(text);
      // An unreadable card is left in the cell for check_people to judge, and 0 is not claimed, so
      // many rows may carry it.
      if (card && *card != 0) {
        auto [it, fresh] = card_owner.try_emplace(*card, me);
        if (!fresh && it->second != me) {
          plan.adjusted.push_back(fmt::format(kCardDropped, label(me), text, label(it->second)));
          plan.dropped_cards.push_back({text, me, it->second});
          row[*card_col].clear();
        }
      }
    }
    if (auto pin = read_pin(cell_of(row, pin_col)); pin && *pin != 0) {
      auto [it, fresh] = pin_owner.try_emplace(*pin, me);
      if (!fresh && it->second != me) {
        // Unlike the other two messages, this one names both people but not the value.
        plan.adjusted.push_back(fmt::format(kPinDropped, label(me), label(it->second)));
        row[*pin_col].clear();
      }
    }
  }
  // Written back even when no cell was cleared, so from here on the text has the quoting and line
  // ends of write_table.
  plan.people_text = write_table(table);
}

// Runs the import preview repeatedly, removing the one row it refuses each time, until the rest
// passes. A refusal that points to no data row gives up all people with a single message.
void check_people(db::Db& db, LegacyImportPlan& plan, bool update) {
  if (base::trim_ascii(plan.people_text).empty()) {
    plan.people_text.clear();
    return;
  }
  auto parsed = read_table(plan.people_text);
  if (!parsed) {
    plan.skipped.emplace_back(kPeopleUnparsable);
    plan.people_text.clear();
    return;
  }
  Table table = std::move(*parsed);
  const Cells header = table.empty() ? Cells{} : table.front();
  const auto pos_col = find_column(header, kPositionHeaders);
  const auto name_col = find_column(header, kNameHeaders);
  // Each round that continues has erased one row, so this bound suffices: a header and three
  // people allow three removals, and the fourth round finds only the header and returns.
  const std::size_t rounds = table.size();
  // Emptied up front, so that every way out other than a passed preview leaves no people to
  // import.
  plan.people_text.clear();
  for (std::size_t round = 0; round < rounds; ++round) {
    if (table.size() < 2) return;
    std::string text = write_table(table);
    auto preview = people_import::preview_people_import(db, text, update, people_import::ImportFill::keep);
    if (preview) {
      plan.people_text = std::move(text);
      return;
    }
    // The row's line counts as a spreadsheet program does, the header being line 1.
    const auto& refused = preview.error().row;
    const std::string& why = preview.error().refusal.text;
    if (!refused || refused->line < 2 || refused->line > table.size()) {
      plan.skipped.push_back(fmt::format(kPeopleLeftOut, why.empty() ? kPeopleCheckFailed : why));
      return;
    }
    const std::size_t n = static_cast<std::size_t>(refused->line - 1);
    plan.skipped.push_back(fmt::format(kRowLeftOut, cell_of(table[n], pos_col), cell_of(table[n], name_col), refused->reason));
    table.erase(table.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// Parses only to collect warnings and to see whether any punch is readable. One readable punch
// keeps the whole text unchanged; with none, the text and the days are both cleared, so neither
// remains without the other.
void check_punches(LegacyImportPlan& plan) {
  if (plan.punch_text.empty()) {
    plan.days.clear();
    return;
  }
  std::vector<std::string> warnings;
  const auto punches = legacy::parse_punch_text(plan.punch_text, warnings);
  plan.skipped.insert(plan.skipped.end(), warnings.begin(), warnings.end());
  if (punches.empty()) {
    plan.punch_text.clear();
    plan.days.clear();
  }
}

}  // namespace

bool is_user_position_header(std::string_view cell) {
  const std::string h = people_import::normalize_header(cell);
  return std::find(kPositionHeaders.begin(), kPositionHeaders.end(), h) != kPositionHeaders.end();
}

// None means no readable table or no position column; 0 means the column is there but holds no
// readable number above 0. Unreadable cells are passed over: 7, x, 120 gives 120.
std::optional<std::uint32_t> max_user_position(std::string_view people_text) {
  auto table = people_import::parse_people_csv(people_text);
  if (!table || table->empty()) return std::nullopt;
  const auto& header = table->front();
  std::optional<std::size_t> col;
  for (std::size_t i = 0; i < header.size() && !col; ++i)
    if (is_user_position_header(header.cell(i))) col = i;
  if (!col) return std::nullopt;
  std::uint32_t max_user_no = 0;
  for (std::size_t r = 1; r < table->size(); ++r) {
    const auto& row = (*table)[r];
    if (*col >= row.size()) continue;
    if (auto n = base::parse_u32(base::trim_ascii(row.cell(*col)))) max_user_no = std::max(max_user_no, *n);
  }
  return max_user_no;
}

void fit_plan_to_register(db::Db& db, LegacyImportPlan& plan, bool update) {
  // Taken before the people check drops the rows above the user capacity, so that the preview
  // can still advise the capacity the older installation needs.
  plan.source_max_user_no = max_user_position(plan.people_text);
  check_zone_links(db, plan);
  // Must come before check_people: a clashing cell is blanked here, so the preview sees the person
  // without it and the row need not be lost for that clash.
  fit_people(db, plan, update);
  check_people(db, plan, update);
  check_punches(plan);
}

// A failed scan is returned as it is, and the database is not consulted. Otherwise the plan comes
// back fitted, with anything left out listed inside it and not reported as an error.
base::Outcome<LegacyImportPlan> build_legacy_import_plan(db::Db& db, const LegacyScanRequest& request,
                                                         bool update) {
  auto plan = scan_legacy_folders(request);
  if (!plan) return std::unexpected(plan.error());
  fit_plan_to_register(db, *plan, update);
  return plan;
}

// Differs only in handing read_area on to the scan; the fitting is the same.
base::Outcome<LegacyImportPlan> build_legacy_import_plan(db::Db& db, const LegacyScanRequest& request,
                                                         bool update,
                                                         const legacy::AreaConnectionReader& read_area) {
  auto plan = scan_legacy_folders(request, read_area);
  if (!plan) return std::unexpected(plan.error());
  fit_plan_to_register(db, *plan, update);
  return plan;
}

}  // namespace legacy_migration
