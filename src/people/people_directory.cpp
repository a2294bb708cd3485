/*
 * Turns the people list into a table of texts and, on request, into a one-sheet workbook.
 * list_people asks query_people_page for the people, picks the columns, writes a header row and
 * then one row per person through cell_of. export_people_roster builds on that table, so both
 * outputs have the same cells. The usage scenario changes the headers and the words for leaving,
 * and an unreadable person fails the whole table.
 */
#include "people/people_directory.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/strings.h"
#include "platform/clock.h"
#include "xlsx/writer.h"

namespace people {
namespace {

// The values serve as indexes into kLeavingWords and kLeftWords, so their order must match those
// arrays.
enum class Scenario { company, community, lodging };

struct DirectoryColumn {
  std::string_view key;
  std::string_view company, community, lodging;
};

// The keys are what a request names and what cell_of tests. The order matters for the first
// kDefaultColumns entries, position to reminder, which form the default table.
constexpr std::array<DirectoryColumn, 12> kColumns = {{
    {"position", "用戶位置", "用戶位置", "用戶位置"},
    {"name", "姓名", "姓名", "姓名"},
    {"emp_id", "工號", "編號", "編號"},
    {"department", "部門", "戶別", "房號"},
    {"card", "卡號", "卡號", "卡號"},
    {"access", "通行", "通行", "通行"},
    {"reminder", "提醒", "提醒", "提醒"},
    {"alias", "別名", "別名", "別名"},
    {"title", "職稱", "身分", "身分"},
    {"group", "門組", "門組", "門組"},
    {"lift", "樓層", "樓層", "樓層"},
    {"start", "到職日", "到職日", "到職日"},
}};
constexpr std::size_t kDefaultColumns = 7;

constexpr std::array<std::string_view, 3> kLeavingWords = {"待離職", "待遷出", "待退房"};
constexpr std::array<std::string_view, 3> kLeftWords = {"已離職", "已遷出", "已退房"};
constexpr std::string_view kRosterName = "人員名單-{}.xlsx";

// Any other text, an empty one included, counts as company.
Scenario scenario_of(std::string_view text) {
  if (text == "community") return Scenario::community;
  if (text == "lodging") return Scenario::lodging;
  return Scenario::company;
}

std::string text_member(const base::json::Value& person, std::string_view name) {
  const base::json::Value* v = person.find(name);
  return v != nullptr && v->is_string() ? v->text : std::string();
}

// Ranks 1 and 2 give their words only with access permission; without it, and for other ranks
// outside 3 and 4, the employment status decides. For example, rank 1 without permission and
// status "leave_pending" in the lodging scenario gives kLeavingWords[2], "待退房".
std::string reminder_word(const base::json::Value& person, bool with_access, Scenario scenario) {
  const auto s = static_cast<std::size_t>(scenario);
  const base::json::Value* reminder = person.find("reminder");
  const std::int64_t rank = reminder != nullptr ? reminder->as_int64().value_or(0) : 0;
  if (rank == 1 && with_access) return "需處理";
  if (rank == 2 && with_access) return "待同步";
  if (rank == 3) return std::string(kLeavingWords[s]);
  if (rank == 4) return std::string(kLeftWords[s]);
  const std::string status = text_member(person, "employment_status");
  if (status == "leave_pending") return std::string(kLeavingWords[s]);
  if (status == "inactive") return std::string(kLeftWords[s]);
  return {};
}

// Column keys and member names differ in places: the "position" column shows user_no, while the
// person's "position" member is the job title and fills the "title" column.
std::string cell_of(std::string_view key, const base::json::Value& person, bool with_access, Scenario scenario) {
  if (key == "position") {
    const base::json::Value* v = person.find("user_no");
    return v != nullptr ? base::json::dump(*v) : std::string("null");
  }
  if (key == "card") {
    std::string card = text_member(person, "card");
    return card == "0:0" ? std::string() : card;
  }
  if (key == "access") {
    const base::json::Value* mode = person.find("access_mode");
    // A missing or non-numeric mode means not set, which is kept apart from 0, no passage. Any
    // other number reads as passage.
    if (mode == nullptr || mode->kind != base::json::Value::Kind::Number) return "尚未設定";
    return mode->as_double().value_or(0) == 0 ? "不可通行" : "可通行";
  }
  if (key == "reminder") return reminder_word(person, with_access, scenario);
  if (key == "title") return text_member(person, "position");
  if (key == "group") return text_member(person, "group_name");
  if (key == "lift") {
    std::string joined;
    const std::string floors = text_member(person, "lift_floors");
    // Empty pieces are skipped so that no double spaces arise: "1,,3" becomes "1 3".
    for (const auto piece : base::split(floors, ',')) {
      if (piece.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    return joined;
  }
  if (key == "start") return text_member(person, "employment_start");
  return text_member(person, key);  // name, emp_id, department, alias
}

// Keeps the order of the request, ignores unknown keys and takes a repeated key once:
// "card,name,card" gives card, name. The pointers lead into kColumns, so comparing addresses is
// enough to find a repeat, and they stay valid after the return.
std::vector<const DirectoryColumn*> chosen_columns(std::string_view cols) {
  std::vector<const DirectoryColumn*> chosen;
  for (const auto piece : base::split(cols, ',')) {
    for (const auto& column : kColumns) {
      if (column.key == piece && std::find(chosen.begin(), chosen.end(), &column) == chosen.end()) {
        chosen.push_back(&column);
      }
    }
  }
  // Also reached when the request names only unknown keys, so the table has at least one column.
  if (chosen.empty()) {
    for (std::size_t i = 0; i < kDefaultColumns; ++i) chosen.push_back(&kColumns[i]);
  }
  return chosen;
}

std::string header_of(const DirectoryColumn& column, Scenario scenario) {
  return std::string(scenario == Scenario::company     ? column.company
                     : scenario == Scenario::community ? column.community
                                                       : column.lodging);
}

}  // namespace

base::Outcome<TextTable> list_people(db::Db& db, const DirectoryRequest& request, bool with_access,
                                     std::string_view scenario_text, const SyncStateLoader& load_states) {
  const Scenario scenario = scenario_of(scenario_text);
  auto answer = query_people_page(db, false, request.list, std::nullopt, load_states);
  if (!answer) return db::refused(answer.error());
  const base::json::Value* users = answer->body.find("users");
  if (users == nullptr || users->kind != base::json::Value::Kind::Array) {
    return base::refuse(base::RefusalKind::storage, kDirectoryUnreadableText);
  }

  const auto columns = chosen_columns(request.cols);
  TextTable table;
  // The reference holds only until the next emplace_back, which may move the rows; the header is
  // therefore filled before any person is added, and each row before the next.
  auto& header = table.emplace_back();
  for (const auto* column : columns) header.push_back(header_of(*column, scenario));
  for (const auto& written : users->array) {
    // Each person goes into the page's answer as written; the table reads it back.
    auto person = base::json::parse(written.text);
    if (!person) return base::refuse(base::RefusalKind::storage, person.error());
    auto& row = table.emplace_back();
    for (const auto* column : columns) row.push_back(cell_of(column->key, *person, with_access, scenario));
  }
  return table;
}

base::Outcome<RosterExport> export_people_roster(db::Db& db, const DirectoryRequest& request, bool with_access,
                                                 std::string_view scenario, const SyncStateLoader& load_states) {
  auto table = list_people(db, request, with_access, scenario, load_states);
  if (!table) return std::unexpected(table.error());
  // Taken before the table is moved away. list_people puts the header in first, so the size is at
  // least 1 and the subtraction leaves the number of people.
  const std::size_t count = table->size() - 1;
  xlsx::XlsxSheet sheet{.name = "人員名單", .rows = std::move(*table)};
  // Reads the width from sheet.rows because the table has already been moved there.
  sheet.column_widths.assign(sheet.rows.front().size(), 16.0f);
  // Moved in: a list made from braces would copy every cell.
  std::vector<xlsx::XlsxSheet> sheets;
  sheets.push_back(std::move(sheet));
  auto body = xlsx::write_xlsx_workbook(sheets);
  if (!body) return base::refuse(base::RefusalKind::unavailable, body.error());
  const auto now = platform::local_now();
  // The local date is padded to eight digits: 7 March 2031 gives 20310307 in the name.
  return RosterExport{.name = fmt::format(kRosterName, fmt::format("{:04}{:02}{:02}", now.year, now.month, now.day)),
                      .body = std::move(*body),
                      .mime = std::string(xlsx::kXlsxMime),
                      .count = count};
}

}  // namespace people
