/*
 * Builds an empty workbook for entering people, with wording that follows the scenario. Active
 * departments and positions are read first, and a database error ends the work before any sheet is
 * made. The entry sheet holds only headers and drop-down rules; the rules point to ranges on the
 * hidden options sheet, so sheet name, column letters and row numbers must agree between the two.
 * The help sheet is made from the same column table.
 */
#include "people_format/import_template.h"

#include <algorithm>
#include <array>

#include "xlsx/writer.h"

namespace people_format {
namespace {

constexpr std::string_view kDepartmentsQuery = "SELECT name FROM hr_departments WHERE active=1 ORDER BY name COLLATE NOCASE";
constexpr std::string_view kPositionsQuery = "SELECT name FROM hr_positions WHERE active=1 ORDER BY name COLLATE NOCASE";
constexpr std::string_view kNote = "只會更新檔案中有填的欄位；匯入只存電腦，卡機要另外按「同步卡機」。";

// The order must match the rows of kStatusWords, which is indexed by the value of this enum.
enum class Scenario { company, community, lodging };

struct TemplateColumn {
  std::string_view company, community, lodging;
  std::string_view description;  // company wording
  std::string_view example;
};

// The place in this table is the column number in the sheet: 6, 7 and 10 are used below for the
// department, position and status lists. The last entry has no community or lodging header and is
// left out in those scenarios.
constexpr std::array<TemplateColumn, 19> kColumns = {{
    {"用戶位置", "用戶位置", "用戶位置", "可留空。填了就更新該位址的人員；留空時依工號（系統中唯一）或卡號對應既有人員，對不上就新增並自動分配位址。", "12"},
    {"工號", "編號", "編號", "可留空；同一個工號只能屬於一位人員。", "A001"},
    {"姓名", "姓名", "姓名", "必填。", "王小明"},
    {"別名", "別名", "別名", "可留空；卡機顯示用的名稱，留空時用姓名。", "小明"},
    {"卡號", "卡號", "卡號", "可留空；格式為 高:低（例如 39700:12479），或 32 位整數卡號。", "39700:12479"},
    {"密碼", "密碼", "密碼", "可留空；開門密碼，0 到 65535 的數字，不可和其他人重複。", ""},
    {"部門", "戶別", "房號", "可留空；從下拉選單選擇，必須是「人員設定 → 部門與職務」已建立的名稱。", ""},
    {"職稱", "身分", "身分", "可留空；從下拉選單選擇。", ""},
    {"到職日", "入住日", "入住日", "可留空；YYYY-MM-DD 或 YYYY/MM/DD。", "2026-01-05"},
    {"離職日", "遷出日", "退房日", "可留空；YYYY-MM-DD 或 YYYY/MM/DD。", ""},
    {"任職狀態", "居住狀態", "住宿狀態", "可留空；從下拉選單選擇。", ""},
    {"手機", "手機", "手機", "可留空。", "0912345678"},
    {"Email", "Email", "Email", "可留空。", "someone@example.com"},
    {"性別", "性別", "性別", "可留空；男 或 女。", "男"},
    {"生日", "生日", "生日", "可留空；YYYY-MM-DD。", "1990-02-03"},
    {"身分證字號", "身分證字號", "身分證字號", "可留空。", ""},
    {"地址", "地址", "地址", "可留空。", ""},
    {"車號", "車號", "車號", "可留空。", ""},
    {"人員身分", "", "", "可留空；員工 或 會員，沒填當員工。會員只走門禁，不算考勤、薪資與考勤人數。", "員工"},
}};

constexpr std::array<float, 18> kWidths = {10, 12, 14, 12, 14, 10, 14, 12, 12, 12, 12, 14, 20, 8, 12, 14, 30, 12};

constexpr std::array<std::array<std::string_view, 3>, 3> kStatusWords = {{
    {"在職", "待離職", "已離職"},
    {"居住中", "待遷出", "已遷出"},
    {"住宿中", "待退房", "已退房"},
}};

Scenario scenario_of(std::string_view text) {
  if (text == "lodging") return Scenario::lodging;
  if (text == "community") return Scenario::community;
  return Scenario::company;
}

std::string header_of(const TemplateColumn& c, Scenario s) {
  return std::string(s == Scenario::company ? c.company : s == Scenario::community ? c.community : c.lodging);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement containing the searched text
  // cannot loop for ever. `what` must not be empty.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string description_of(const TemplateColumn& c, Scenario s) {
  std::string text(c.description);
  if (s == Scenario::company) return text;
  // The replacements match exact phrases. If a description in kColumns stops using these words,
  // its company wording stays in place without an error.
  replace_all(text, "工號", "編號");
  replace_all(text, "部門與職務", s == Scenario::community ? "戶別與身分" : "房號與身分");
  return text;
}

std::string list_formula(char column, std::size_t length) {
  const std::string letter(1, column);
  // Row 1 of the options sheet is its header, so entries start in row 2. Three names in column A
  // give '選項'!$A$2:$A$4.
  return "'選項'!$" + letter + "$2:$" + letter + "$" + std::to_string(length + 1);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> query_text_column(db::Db& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error().display());
  std::vector<std::string> texts;
  while (true) {
    auto step = stmt->step();
    if (!step) return std::unexpected(step.error().display());
    // A successful step without a row ends the result, so a query that finds nothing gives an
    // empty list, not an error.
    if (!*step) return texts;
    texts.push_back(stmt->text(0));
  }
}

std::expected<std::string, std::string> people_import_template(db::Db& db, std::string_view scenario_text) {
  const Scenario scenario = scenario_of(scenario_text);
  const std::size_t column_count = scenario == Scenario::company ? 19 : 18;
  auto departments = query_text_column(db, kDepartmentsQuery);
  if (!departments) return std::unexpected(departments.error());
  auto positions = query_text_column(db, kPositionsQuery);
  if (!positions) return std::unexpected(positions.error());
  const auto& status = kStatusWords[static_cast<std::size_t>(scenario)];

  xlsx::XlsxSheet people{.name = "人員"};
  people.column_widths.assign(kWidths.begin(), kWidths.end());
  // The reference is used again for the options sheet, so no row may be added to `people` before
  // then; growing the vector could move this one.
  auto& headers = people.rows.emplace_back();
  for (std::size_t i = 0; i < column_count; ++i) headers.push_back(header_of(kColumns[i], scenario));
  // An empty list gets no drop-down, because its range would run backwards from row 2 to row 1.
  if (!departments->empty()) people.validations.push_back({6, list_formula('A', departments->size())});
  if (!positions->empty()) people.validations.push_back({7, list_formula('B', positions->size())});
  people.validations.push_back({10, list_formula('C', status.size())});

  xlsx::XlsxSheet help{.name = "欄位說明", .column_widths = {14, 80, 18}};
  help.rows.push_back({"欄位", "說明", "範例"});
  for (std::size_t i = 0; i < column_count; ++i) {
    help.rows.push_back({header_of(kColumns[i], scenario), description_of(kColumns[i], scenario), std::string(kColumns[i].example)});
  }
  help.rows.emplace_back();
  help.rows.push_back({"", std::string(kNote), ""});

  xlsx::XlsxSheet options{.name = "選項", .hidden = true};
  // This order fixes the letters passed to list_formula: A for departments, B for positions, C for
  // status.
  options.rows.push_back({headers[6], headers[7], headers[10]});
  // Shorter lists are filled up with empty cells: 5 departments, 2 positions and 3 status words
  // give 5 rows.
  const std::size_t longest = std::max({departments->size(), positions->size(), status.size()});
  for (std::size_t i = 0; i < longest; ++i) {
    options.rows.push_back({i < departments->size() ? (*departments)[i] : "", i < positions->size() ? (*positions)[i] : "",
                            i < status.size() ? std::string(status[i]) : ""});
  }
  return xlsx::write_xlsx_workbook({people, help, options});
}

}  // namespace people_format
