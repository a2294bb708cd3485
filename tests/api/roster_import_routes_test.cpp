// The roster workbook import over its three routes: the template, the preview with its row
// verdicts, and the apply that saves drafts once. The clock stands at 2024-03-15 12:00, so March
// days after the 15th need no correction reason.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

#include "api/workbench_routes.h"
#include "attendance/day/day_board.h"
#include "attendance/attendance_fixture.h"
#include "attendance/workbench/roster_import.h"
#include "attendance/workbench/roster_workbook.h"
#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_publish.h"
#include "attendance/workbench/workbench_records.h"
#include "base/json.h"
#include "http/answers.h"
#include "platform/clock.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/kept_state.h"
#include "support/route_answers.h"
#include "xlsx/base64.h"
#include "xlsx/reader.h"

namespace {

using roster_test::formula_cell;
using roster_test::hand_workbook;
using roster_test::HandSheet;
using roster_test::number_cell;
using roster_test::text_cell;
using testing_support::ApiCaller;
using testing_support::ApiReply;
using testing_support::form_encode;

// Builds small workbooks in memory, posts them to the import routes and checks both the answers
// and the rows left in the database. A document made by input() goes to preview, which returns row
// verdicts and a token; apply sends the same document back with that token and an optional reason.
// RosterImportRoutes supplies the people, shifts, published days and drafts the verdicts depend
// on, and RosterImportApply adds a ready roster for saving. The order matters: a token stands for
// the data seen at preview time, so seeding comes before it.
constexpr const char* kPreviewPath = "/api/attendance/workbench/import-preview";
constexpr const char* kApplyPath = "/api/attendance/workbench/import-apply";

// A body that is not JSON fails the test but still yields an empty value, so the remaining checks
// can run and report.
base::json::Value parsed(const ApiReply& r) {
  auto v = base::json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v.value_or(base::json::Value());
}

// The marker keeps an absent field apart from one whose text is empty, which matters where the
// expected message is "".
std::string text_of(const base::json::Value& v, const char* name) {
  const auto* m = v.find(name);
  return m ? m->text : std::string("<missing>");
}

// Cells A to I (and further) of one hand-written row, every non-empty one an inline text.
std::string text_row(int r, const std::vector<std::string>& cells) {
  // The column letter comes from the index, so index 2 in row 5 is C5 even when B5 is left out.
  // One letter is used, which limits a row to 26 cells.
  std::string out = "<row r=\"" + std::to_string(r) + "\">";
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (!cells[i].empty()) out += text_cell(std::string(1, static_cast<char>('A' + i)) + std::to_string(r), cells[i]);
  return out + "</row>";
}

class RosterImportRoutes : public attendance_test::AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    const auto t = platform::from_local({2024, 3, 15, 12, 0, 0});
    // The override is process-wide; TearDown clears it with an empty function so later tests get
    // the real clock.
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // A workbench shift version; its import code is "S" and the version id.
  std::string add_shift(const std::string& name, std::int64_t start, std::int64_t end) {
    // Start and end are minutes from midnight of the work date: 480 to 1020 is 08:00 to 17:00. An
    // end above 1440 falls on the next day.
    attendance::Shift s{.name = name, .segments = {{start, end}}};
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'shift',?1,?2,1)",
                       name, attendance::write_shift_payload(s)));
    // The version starts its own family, but its id exists only after the insert. The row
    // therefore goes in with family 0 and is updated, and the id must be read before another
    // insert changes it.
    const auto id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("UPDATE attendance_wb_versions SET family=id WHERE id=?1", id));
    // Keeps the shift by name so that work() can later build an arrangement with the same content.
    shifts[name] = s;
    return "S" + std::to_string(id);
  }
  // Returns the person id used by the roster tables, which is not the user number. Empty dates are
  // stored as NULL, leaving that side of the employment open.
  std::int64_t staff(std::uint32_t user_no, const std::string& name, const std::string& emp_id,
                     const std::string& start = "", const std::string& end = "", const std::string& status = "active") {
    const auto id = add_person(user_no, name, status);
    EXPECT_TRUE(db.run("UPDATE users SET emp_id=?2,employment_start=NULLIF(?3,''),employment_end=NULLIF(?4,'') "
                       "WHERE user_no=?1",
                       user_no, emp_id, start, end));
    return id;
  }
  void publish(std::int64_t person, const std::string& date, const attendance::Arrangement& a) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "VALUES(?1,?2,?3,'既有',1)",
                       person, date, attendance::write_arrangement_payload(a)));
  }
  // Writes the row directly instead of going through save_workbench_batch, so a test can place a
  // draft without that function's checks.
  void draft(std::int64_t person, const std::string& date, const attendance::Arrangement& a) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(?1,?2,?3,1)",
                       person, date, attendance::write_arrangement_payload(a)));
  }
  void close_month(const std::string& month) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES(?1,1,'closed','{}','',1)",
                       month));
  }
  // The shift must have been added under this name first; at() throws otherwise.
  attendance::Arrangement work(const std::string& shift, const std::string& note = "") {
    return {"work", {shifts.at(shift)}, note};
  }

  // The review goes into the document as raw JSON, so the caller passes an object or array text
  // and not a quoted string. The workbook needs no escaping, as Base64 has no quotes or
  // backslashes.
  static std::string input(const std::string& workbook, const std::string& review = "{}",
                           const std::string& month = "2024-03") {
    return fmt::format(R"({{"month":"{}","workbook":"{}","review":{}}})", month, xlsx::base64_encode(workbook), review);
  }
  // Form encoding is needed because Base64 may contain "+", which a form body would otherwise turn
  // into a blank.
  ApiReply preview(const std::string& doc) const {
    return caller.post(api::preview_roster_import, kPreviewPath, "data=" + form_encode(doc));
  }
  // The preview document is nested whole under "input" and the token travels as "preview". The
  // reason is inserted unescaped, so it must not contain quotes or backslashes.
  ApiReply apply(const std::string& doc, const std::string& token, const std::string& reason = "") const {
    return caller.post(api::apply_roster_import, kApplyPath,
                       "data=" + form_encode(fmt::format(R"({{"input":{},"preview":"{}","reason":"{}"}})", doc, token, reason)));
  }
  // The preview's rows by sheet row number.
  static std::map<std::uint64_t, base::json::Value> rows_of(const base::json::Value& answer) {
    // Needs a successful preview answer, since the rows are dereferenced without a check. If two
    // rows carried the same number, the first would be kept.
    std::map<std::uint64_t, base::json::Value> out;
    for (const auto& row : answer.find("rows")->array) out.emplace(*row.find("row")->as_uint64(), row);
    return out;
  }
  // One total over drafts, saved imports and audit rows: if it is unchanged after a refused apply,
  // none of the three tables gained a row.
  std::int64_t written() {
    return num("SELECT (SELECT COUNT(*) FROM attendance_wb_days)+(SELECT COUNT(*) FROM attendance_wb_imports)+"
               "(SELECT COUNT(*) FROM auth_audit)");
  }

  // The database file belongs to the base class, so its path exists by the time this member is
  // built.
  ApiCaller caller{temp.path()};
  std::map<std::string, attendance::Shift> shifts;
};

// The people sit on the edges of February 2024: starting on its last day or leaving on its first
// still counts. An inactive person is listed when the leaving date falls in the month, and left
// out when there is none.
TEST_F(RosterImportRoutes, TemplateListsThePeopleOfTheMonthAndTheCodes) {
  staff(1, "二月底到職", "E1", "2024-02-29");
  staff(2, "二月初離職", "E2", "", "2024-02-01");
  staff(3, "三月到職", "E3", "2024-03-01");
  staff(4, "一月離職", "E4", "", "2024-01-31");
  staff(5, "停用無離職日", "E5", "", "", "inactive");
  staff(6, "停用月中離職", "E6", "", "2024-02-10", "inactive");
  // Ids 2 and 10 expose the code order: it follows the text, so L10 comes before L2.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(2,'二號',480,1020),(10,'十號',540,1080)");
  const auto s = add_shift("日班", 480, 1020);

  auto reply = caller.get(api::download_roster_template, "/api/attendance/workbench/import-template?month=2024-02");
  ASSERT_EQ(reply.status, "200 OK") << reply.body;
  const auto answer = parsed(reply);
  EXPECT_EQ(text_of(answer, "filename"), "排班範本-2024-02.xlsx");
  // The file travels as Base64 inside the JSON answer, so it is decoded and unpacked before its
  // sheets can be compared.
  const auto bytes = xlsx::decode_base64_lenient(text_of(answer, "base64"));
  ASSERT_TRUE(bytes);
  const auto parts = xlsx::read_xlsx_parts(*bytes, xlsx::xlsx_part_wanted);
  ASSERT_TRUE(parts) << parts.error();
  // The first four columns of every row.
  auto sheet = [&](const char* name) {
    auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(*xlsx::find_xlsx_part(*parts, name)), {}, {100, 20, false});
    EXPECT_TRUE(rows);
    std::vector<std::vector<std::string>> out;
    for (const auto& r : *rows) {
      auto& cells = out.emplace_back();
      for (const auto& c : r.cells) cells.push_back(c.text);
      // Pads short rows with empty texts and cuts longer ones, so each row compares against
      // exactly four values.
      cells.resize(4);
    }
    return out;
  };
  // The import reads the first sheet of a workbook, so the people must be there and not the codes.
  EXPECT_EQ(xlsx::first_sheet_part(*parts), "xl/worksheets/sheet1.xml");
  const auto people = sheet("xl/worksheets/sheet1.xml");
  EXPECT_EQ(people, (std::vector<std::vector<std::string>>{
                        {"員工編號", "姓名", "出勤日期", "安排"},
                        {"E1", "二月底到職", "", ""},
                        {"E2", "二月初離職", "", ""},
                        {"E6", "停用月中離職", "", ""}}));
  const auto codes = sheet("xl/worksheets/sheet2.xml");
  // The size is one header plus eight rows, because codes and options are separate lists side by
  // side and the longer one sets the length.
  ASSERT_EQ(codes.size(), 9u);  // three codes still give the eight option rows
  EXPECT_EQ(codes[0], (std::vector<std::string>{"班別代碼", "名稱", "安排選項", "月份"}));
  // The month is given once, beside the first option.
  EXPECT_EQ(codes[1], (std::vector<std::string>{"L10", "十號", "指定班別", "2024-02"}));
  EXPECT_EQ(codes[2], (std::vector<std::string>{"L2", "二號", "自動判班", ""}));
  EXPECT_EQ(codes[3], (std::vector<std::string>{s, "日班", "排休", ""}));
  EXPECT_EQ(codes[4], (std::vector<std::string>{"", "", "例假", ""}));
  EXPECT_EQ(codes[8], (std::vector<std::string>{"", "", "恢復方案", ""}));

  // Nine more shifts make twelve codes, now longer than the eight options, so the sheet grows to
  // thirteen rows with its header.
  for (int i = 0; i < 9; ++i) add_shift("班" + std::to_string(i), 480, 1020);
  reply = caller.get(api::download_roster_template, "/api/attendance/workbench/import-template?month=2024-03");
  ASSERT_EQ(reply.status, "200 OK");
  const auto twelve = xlsx::read_xlsx_parts(*xlsx::decode_base64_lenient(text_of(parsed(reply), "base64")),
                                            xlsx::xlsx_part_wanted);
  auto rows = xlsx::read_sheet_rows(xlsx::strip_xml_prefixes(*xlsx::find_xlsx_part(*twelve, "xl/worksheets/sheet2.xml")),
                                    {}, {100, 20, false});
  ASSERT_EQ(rows->size(), 13u);
  EXPECT_EQ((*rows)[12].cells[0].text.substr(0, 1), "S");
  // Index 9 is the ninth code; with the options used up after eight, its row ends after code and
  // name.
  EXPECT_EQ((*rows)[9].cells.size(), 2u);  // no option from the ninth row on

  reply = caller.get(api::download_roster_template, "/api/attendance/workbench/import-template?month=2024-13");
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_TRUE(reply.body.starts_with(R"({"ok":false,"msg":)")) << reply.body;
  // A refused month must not carry any file content along with its message.
  EXPECT_EQ(reply.body.find("base64"), std::string::npos);
}

// One sheet with a row for each verdict the preview gives; the table names the expected outcome
// of every row.
TEST_F(RosterImportRoutes, PreviewJudgesEveryRow) {
  // The person ids of Ada and Dee are kept because published days and drafts are stored by person
  // id, while the sheet names people by employee number.
  const auto ada = staff(1, "Ada", "A01");
  // Ben's last day is the 15th. Row 23 on that day is accepted and row 22 on the 16th is refused,
  // so the leaving date itself is still employed.
  staff(2, "Ben", "B02", "", "2024-03-15");
  // An employee number made of digits can arrive as a numeric cell, which rows 3 and 4 use.
  staff(3, "Cy", "123");
  const auto dee = staff(4, "Dee", "D04");
  // Two people share one employee number, so row 6 matches both and must not be given to either.
  staff(5, "Dup1", "DUP");
  staff(6, "Dup2", "DUP");
  const auto day = add_shift("日班", 480, 1020);
  const auto morning = add_shift("早班", 480, 720);
  const auto afternoon = add_shift("午班", 780, 1020);
  // 22:00 to 06:00 of the next day. On 03-10 it runs into Dee's published 05:00 start on 03-11,
  // which makes row 29 an overlap.
  const auto night = add_shift("夜班", 1320, 1800);
  add_shift("清晨", 300, 780);
  publish(ada, "2024-03-26", work("日班"));
  draft(ada, "2024-03-27", work("早班"));
  publish(dee, "2024-03-11", work("清晨"));
  // Row 30's night shift starts on 03-31 but ends at 06:00 on 04-01, so closing April is enough to
  // refuse a March row.
  close_month("2024-04");

  HandSheet sheet;
  auto row = [&](int r, std::vector<std::string> cells) { sheet.rows.push_back(text_row(r, cells)); };
  row(2, {"A01", "Ada", "2024-03-20", "指定班別", day});
  // Rows 3 and 4 both hold the number 123. Row 3 stays an issue, since leading zeros may be lost
  // in a number; row 4 passes because its review names user 3.
  sheet.rows.push_back("<row r=\"3\">" + number_cell("A3", "123") + text_cell("C3", "2024-03-20") +
                       text_cell("D3", "排休") + "</row>");
  sheet.rows.push_back("<row r=\"4\">" + number_cell("A4", "123") + text_cell("C4", "2024-03-21") +
                       text_cell("D4", "排休") + "</row>");
  row(5, {"A99", "", "2024-03-20", "排休"});
  row(6, {"DUP", "", "2024-03-20", "排休"});
  // Day number 45352 is 2024-03-01 in the 1900 date system. The half day added in row 8 means
  // noon, and a date with a time is refused.
  sheet.rows.push_back("<row r=\"7\">" + text_cell("A7", "A01") + number_cell("C7", "45352") + text_cell("D7", "排休") + "</row>");
  sheet.rows.push_back("<row r=\"8\">" + text_cell("A8", "A01") + number_cell("C8", "45352.5") + text_cell("D8", "排休") + "</row>");
  // Slashes and single digits are accepted and normalised to 2024-03-02, while the dotted form in
  // row 10 is not.
  row(9, {"A01", "", "2024/3/2", "排休"});
  row(10, {"A01", "", "2024.03.01", "排休"});
  row(11, {"A01", "", "2024-04-01", "排休"});
  // A formula in the last template column alone makes the row an issue, although its other cells
  // are plain text.
  sheet.rows.push_back("<row r=\"12\">" + text_cell("A12", "A01") + text_cell("C12", "2024-03-12") +
                       text_cell("D12", "排休") + formula_cell("I12", "x") + "</row>");
  // This formula would be an issue too, but the review skips the row and the skip wins.
  sheet.rows.push_back("<row r=\"13\">" + text_cell("A13", "A01") + formula_cell("C13", "2024-03-13") + "</row>");
  // The tenth cell lies in column J, one past the template's last column I.
  row(14, {"A01", "", "2024-03-14", "排休", "", "", "", "", "", "多一欄"});
  // A person and a date without an arrangement, shift or note count as a row left blank. Row 16
  // differs only by its note, which is enough to demand an arrangement.
  row(15, {"A01", "Ada", "2024-03-29"});
  row(16, {"A01", "", "2024-03-16", "", "", "", "", "", "只有備註"});
  row(17, {"A01", "", "2024-03-17", "指定班別", day, day});
  row(18, {"A01", "", "2024-03-18", "指定班別", "S999"});
  row(19, {"A01", "", "2024-03-19", "恢復方案", "", "", "", "", "備註"});
  row(20, {"A01", "", "2024-03-21", "排休", day});
  // The shifts are given afternoon first; the proposal lists them by start time. They do not
  // overlap: 08:00 to 12:00 and 13:00 to 17:00.
  row(21, {"A01", "", "2024-03-22", "指定班別", afternoon, morning});
  row(22, {"B02", "", "2024-03-16", "排休"});
  row(23, {"B02", "", "2024-03-15", "排休"});
  // Rows 24 and 25 disagree about one day. Both become issues, so neither the first nor the last
  // silently wins.
  row(24, {"A01", "", "2024-03-25", "排休"});
  row(25, {"A01", "", "2024-03-25", "例假"});
  row(26, {"A01", "", "2024-03-26", "指定班別", day});
  row(27, {"A01", "", "2024-03-27", "指定班別", day});
  // Restoring the plan is a change of its own, so it is accepted even here, where the plan has
  // nothing arranged for that day.
  row(28, {"A01", "", "2024-03-28", "恢復方案"});
  row(29, {"D04", "", "2024-03-10", "指定班別", night});
  row(30, {"D04", "", "2024-03-31", "指定班別", night});
  // Years counted the 民國 way, as text and as a day number of another century.
  row(31, {"A01", "", "113/03/20", "排休"});
  // Day number 36161 is 1999-01-01. The message shows the date it was read as, not the number in
  // the cell.
  sheet.rows.push_back("<row r=\"32\">" + text_cell("A32", "A01") + number_cell("C32", "36161") + text_cell("D32", "排休") + "</row>");
  const std::string book = hand_workbook(sheet);

  // Reviews are keyed by sheet row number. Row 13 uses the array form, whose values follow the
  // object's order: skip, replace, user number, shifts.
  const std::string review = R"({"4":{"skip":false,"replace":false,"user_no":3,"shifts":null},"13":[true,null,null,null],"15":{}})";
  auto reply = preview(input(book, review));
  ASSERT_EQ(reply.status, "200 OK") << reply.body;
  const auto answer = parsed(reply);
  const auto rows = rows_of(answer);

  // An empty date or proposal in the table means that it is not checked for that row.
  struct Case {
    std::uint64_t row;
    const char* status;
    std::string message;
    const char* date = "";
    const char* proposed = "";
  };
  const std::vector<Case> cases = {
      {2, "new", "", "2024-03-20", "日班"},
      {3, "issue", "員工編號須為文字，以保留前導零。也可在此列指定用戶位置"},
      {4, "new", "", "2024-03-21", "排休"},
      {5, "issue", "員工編號無法唯一對應，請指定正確的用戶位置"},
      {6, "issue", "員工編號無法唯一對應，請指定正確的用戶位置"},
      {7, "new", "", "2024-03-01"},
      {8, "issue", "Excel 日期須為完整日期，請移除時間或填 YYYY-MM-DD"},
      {9, "new", "", "2024-03-02"},
      {10, "issue", "日期格式請使用 YYYY-MM-DD"},
      {11, "issue", "出勤日期超出所選月份"},
      {12, "issue", "請貼上純值並移除範本外的欄位"},
      {13, "skipped", "手動略過"},
      {14, "issue", "請貼上純值並移除範本外的欄位"},
      {16, "issue", "有班別或備註，請填寫安排欄位"},
      {17, "issue", "同一列重複填寫班別代碼"},
      {18, "issue", "找不到目前可用的班別代碼 S999"},
      {19, "issue", "恢復方案的班別和備註須留空"},
      {20, "issue", std::string(attendance::kDayShiftCountText)},
      {21, "new", "", "2024-03-22", "早班＋午班"},
      {22, "issue", "2024-03-16 不在此人員的有效任職期間"},
      {23, "new", "", "2024-03-15"},
      {24, "issue", "同一人同一天有多列，請保留其中一列"},
      {25, "issue", "同一人同一天有多列，請保留其中一列"},
      {26, "skipped", "與目前安排相同"},
      {27, "held", "保留既有草稿，可選擇替換"},
      {28, "new", "", "2024-03-28", "恢復方案 · 未安排"},
      {29, "issue", "2024-03-10 與 2024-03-11 的班次跨夜重疊"},
      {30, "issue", "跨夜涉及 2024-04-01 的已結算月份"},
      {31, "issue", "第 31 列：出勤日期「113/03/20」的年份不在 2000～2100 年之間；年份請寫西元，例如 2026-01-05"},
      {32, "issue", "第 32 列：出勤日期「1999-01-01」的年份不在 2000～2100 年之間；年份請寫西元，例如 2026-01-05"},
  };
  EXPECT_EQ(rows.size(), cases.size());  // the blank row 15 is not listed
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Asserted before at(), which would throw for a row the preview left out.
    ASSERT_TRUE(rows.contains(c.row));
    const auto& r = rows.at(c.row);
    EXPECT_EQ(text_of(r, "status"), c.status);
    EXPECT_EQ(text_of(r, "message"), c.message);
    if (*c.date) EXPECT_EQ(text_of(r, "date"), c.date);
    if (*c.proposed) EXPECT_EQ(text_of(r, "proposed"), c.proposed);
  }
  EXPECT_EQ(text_of(rows.at(4), "person"), "Cy · #3");
  EXPECT_EQ(text_of(rows.at(26), "published"), "日班");
  EXPECT_EQ(text_of(rows.at(27), "draft"), "早班");
  // The counts add up to the 30 listed rows: 1 held, 20 issues, 7 new and 2 skipped.
  EXPECT_EQ(base::json::dump(*answer.find("counts")), R"({"held":1,"issue":20,"new":7,"replace":0,"skipped":2})");
  // Only the seven new rows would be saved; the held row does not count as a change until it is
  // set to replace.
  EXPECT_EQ(answer.find("changes")->text, "7");
  // The seven changes belong to Ada, Ben and Cy.
  EXPECT_EQ(answer.find("people")->text, "3");
  EXPECT_TRUE(answer.find("historical")->boolean);  // 03-01 and 03-15 are not after today
  EXPECT_EQ(answer.find("preview")->text.size(), 64u);

  // The same analysis gives the same token; another account, a replace or a changed draft do not.
  EXPECT_EQ(parsed(preview(input(book, review))).find("preview")->text, answer.find("preview")->text);
  const auto replaced = parsed(preview(input(book, R"({"4":{"user_no":3},"13":{"skip":true},"27":{"replace":true}})")));
  EXPECT_EQ(text_of(rows_of(replaced).at(27), "status"), "replace");
  // The copy differs in its account alone, so a differing token must come from the account.
  ApiCaller other = caller;
  other.account = 2;
  EXPECT_NE(parsed(other.post(api::preview_roster_import, kPreviewPath, "data=" + form_encode(input(book, review))))
                .find("preview")->text,
            answer.find("preview")->text);
  // Row 2 proposes something for this same day, so the new draft changes what its verdict is based
  // on.
  draft(ada, "2024-03-20", work("早班"));
  EXPECT_NE(parsed(preview(input(book, review))).find("preview")->text, answer.find("preview")->text);
}

TEST_F(RosterImportRoutes, PreviewRefusesWorkbooksItCannotRead) {
  staff(1, "Ada", "A01");
  // Builds the smallest package that leads to one sheet: the workbook, its relationship and the
  // sheet itself. The row XML is inserted as it stands, so a case can pass two rows, a formula or
  // a stray byte.
  auto book_with = [](const std::string& header_row, std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + header_row + "</sheetData></worksheet>"}};
    parts.insert(parts.end(), extra.begin(), extra.end());
    return roster_test::stored_zip(parts);
  };
  auto plain = [&](const std::vector<std::string>& cells, int r = 1) { return book_with(text_row(r, cells)); };
  const auto header = roster_test::kHeader;
  auto spaced = header;
  // A trailing blank in a heading is tolerated, and so is a further column after the known ones;
  // changed order is not.
  spaced[0] += " ";
  auto swapped = header;
  std::swap(swapped[0], swapped[1]);
  auto extra = header;
  extra.push_back("其他");
  auto no_first = header;
  // Emptying the first heading makes text_row leave A1 out, which frees the place for a formula
  // cell with the same text.
  no_first[0].clear();
  std::string formula_row = text_row(1, no_first);
  // The first ">" closes the opening row tag, so the formula cell lands in front of B1 and the
  // columns stay in order.
  formula_row.insert(formula_row.find('>') + 1, formula_cell("A1", "員工編號"));
  struct Case {
    const char* what;
    std::string doc;
    std::string refusal;  // empty: read, with no rows
  } cases[] = {
      // The workbench's date reader names the range for a date that reads but is not written in full.
      {"month 2024-3", input(plain(header), "{}", "2024-3"), std::string(attendance::kDateYearRangeText)},
      {"spaced header", input(plain(spaced)), ""},
      {"extra header", input(plain(extra)), ""},
      {"swapped header", input(plain(swapped)), "第一個工作表的欄位不符，請使用「下載範本」取得正確欄位"},
      {"header on row 2", input(plain(header, 2)),
       "第 1 列應是標題列，找到的卻是空白；標題列在第 2 列，請刪除它上面的列後再匯入"},
      {"a title above the header", input(book_with(text_row(1, {"2024 年 3 月排班表"}) + text_row(2, header))),
       "第 1 列應是標題列，找到的卻是「2024 年 3 月排班表」；標題列在第 2 列，請刪除它上面的列後再匯入"},
      {"the older Excel's workbook",
       input(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0')), std::string(xlsx::kOldExcelText)},
      {"a workbook under a password",
       input(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
             std::string("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32)),
       std::string(xlsx::kProtectedWorkbookText)},
      {"formula header", input(book_with(formula_row)), "第一個工作表的欄位不符，請使用「下載範本」取得正確欄位"},
      {"no workbook part", input(roster_test::stored_zip({{"xl/worksheets/sheet1.xml", "<worksheet/>"}})), "找不到 Excel 工作簿"},
      {"no sheet", input(roster_test::stored_zip({{"xl/workbook.xml", "<workbook/>"}})), "找不到排班工作表，請使用下載的範本"},
      {"not a zip", input("plain text"), "不是有效的 Excel（.xlsx）檔案"},
      {"long shared string", input(hand_workbook(HandSheet{.extra_strings = {std::string(4097, 's')}})),
       "工作表含超過 4096 位元組的文字欄位，請精簡後再匯入"},
      {"sheet not UTF-8", input(book_with(text_row(1, header) + "\xff")), "Excel 工作表編碼無效"},
      {"bad base64", R"({"month":"2024-03","workbook":"QUJD*"})", "檔案內容編碼無效"},
      {"review of a missing row", input(plain(header), R"({"9999":{"skip":true}})"), "指定列不在原始工作表內"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = preview(c.doc);
    if (c.refusal.empty()) {
      ASSERT_EQ(reply.status, "200 OK") << reply.body;
      // A workbook with a header alone is valid and gives an empty list.
      EXPECT_EQ(parsed(reply).find("rows")->array.size(), 0u);
    } else {
      EXPECT_EQ(reply.status, "400 Bad Request");
      // Comparing the complete envelope also proves that a refusal carries no partial rows.
      EXPECT_EQ(reply.body, http::envelope(false, c.refusal));
    }
  }
}

// The limits are checked on the analysis itself: a 4 MiB body through the form encoding would
// only make the test slow.
TEST_F(RosterImportRoutes, SizeLimitsOfTheWholeImport) {
  const std::string header_row = text_row(1, roster_test::kHeader);
  // An entry nobody reads, so only the file's size changes.
  auto sized = [&](std::size_t total) {
    auto book = [&](std::size_t padding) {
      // The workbook part names no sheet, yet the file is expected to read, so the standard first
      // sheet part is enough.
      return roster_test::stored_zip(
          {{"xl/workbook.xml", "<workbook/>"},
           {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + header_row + "</sheetData></worksheet>"},
           {"xl/media/pad.bin", std::string(padding, 'p')}});
    };
    // Entries are stored uncompressed, so each padding byte adds one byte to the file and the size
    // without padding is the fixed part. The total must not be below that part, as the subtraction
    // is unsigned.
    return xlsx::base64_encode(book(total - book(0).size()));
  };
  std::map<std::uint64_t, attendance::ImportReview> reviews;
  // Rows 2 to 15,502 make 15,501 reviews, counting both ends.
  for (std::uint64_t i = 2; i <= 15'502; ++i) reviews.emplace(i, attendance::ImportReview{});
  struct Case {
    const char* what;
    attendance::ImportInput input;
    std::string refusal;  // empty: read
  } cases[] = {
      {"exactly 4 MiB", {"2024-03", sized(4'194'304), {}}, ""},
      {"4 MiB and a byte", {"2024-03", sized(4'194'305), {}}, "檔案超過 4 MB，請拆分後再匯入"},
      {"long Base64 text", {"2024-03", std::string(5'592'409, 'A'), {}}, "檔案超過 4 MB 或調整列數過多，請拆分後再匯入"},
      {"15,501 reviews", {"2024-03", sized(1000), reviews}, "檔案超過 4 MB 或調整列數過多，請拆分後再匯入"},
  };
  // Base64 of 4,194,304 bytes has 5,592,408 characters, and one more byte still gives the same
  // length. The text limit therefore cannot catch that byte and the decoded size is checked as
  // well, which is why the two refusals differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A deferred transaction takes no write lock at the start, which suits an analysis that is
    // only previewed here.
    auto tx = db::Tx::deferred(db);
    const auto preview = attendance::import_roster_workbook(db, c.input, 1);
    // Success becomes an empty text, so one comparison covers both the accepted and the refused
    // cases.
    EXPECT_EQ(preview ? std::string() : preview.error().text, c.refusal);
  }
}

TEST_F(RosterImportRoutes, DatesFollowTheWorkbooksDateSystem) {
  staff(1, "Ada", "A01");
  // The header fills shared strings 0 to 8, so index 9 is the extra string "A01". A row that
  // resolves to Ada proves that shared strings are looked up.
  HandSheet s{.rows = {"<row r=\"2\">" + roster_test::shared_cell("A2", 9) + number_cell("C2", "45352") +
                       text_cell("D2", "排休") + "</row>"},
              .extra_strings = {"A01"},
              .date1904 = true};
  const auto answer = parsed(preview(input(hand_workbook(s), "{}", "2028-03")));
  ASSERT_EQ(answer.find("rows")->array.size(), 1u);
  // The 1904 system counts from 1,462 days later, so 45352 moves from 2024-03-01 to 2028-03-02.
  // The requested month has to match, or the row would be outside it.
  EXPECT_EQ(text_of(answer.find("rows")->array[0], "date"), "2028-03-02");
  EXPECT_EQ(text_of(answer.find("rows")->array[0], "status"), "new");
}

TEST_F(RosterImportRoutes, DocumentsThatDoNotReadAreRefused) {
  // Text that is not JSON gets the same refusal from both routes; JSON of the wrong shape gets the
  // refusal of the route it was sent to.
  struct Case {
    std::string data;
    const char* preview_refusal;
    const char* apply_refusal;
  } cases[] = {
      {"", "送出的考勤資料格式無效", "送出的考勤資料格式無效"},
      {"{", "送出的考勤資料格式無效", "送出的考勤資料格式無效"},
      {R"({"month":"2024-03","workbook":"","review":{},"x":1})", "匯入預覽格式無效", "匯入草稿格式無效"},
      {R"({"month":"2024-03"})", "匯入預覽格式無效", "匯入草稿格式無效"},
      {R"({"month":"2024-03","workbook":"","review":null})", "匯入預覽格式無效", "匯入草稿格式無效"},
      {R"({"month":"2024-03","workbook":"","review":{"2":{"shifts":["a","b","c"]}}})", "匯入預覽格式無效",
       "匯入草稿格式無效"},
      {R"({"month":"2024-03","workbook":"","review":{"x":{}}})", "匯入預覽格式無效", "匯入草稿格式無效"},
  };
  // A well-formed token, so a refused apply is about the document and not about the token.
  const std::string token(64, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto p = caller.post(api::preview_roster_import, kPreviewPath, c.data.empty() ? "" : "data=" + form_encode(c.data));
    EXPECT_EQ(p.body, http::envelope(false, c.preview_refusal));
    // Text that is not JSON is sent to apply as it stands; the other documents are wrapped as its
    // input, so the fault sits one level down.
    const std::string apply_doc = c.data.empty() || c.data == "{" ? c.data : fmt::format(R"({{"input":{},"preview":"{}"}})", c.data, token);
    const auto a = caller.post(api::apply_roster_import, kApplyPath, apply_doc.empty() ? "" : "data=" + form_encode(apply_doc));
    EXPECT_EQ(a.body, http::envelope(false, c.apply_refusal));
  }
  // "skip" null is not a skip; the array form of an input reads as its object form.
  const std::string array_form = R"(["2024-03","",{"2":{"skip":null}}])";
  EXPECT_EQ(caller.post(api::preview_roster_import, kPreviewPath, "data=" + form_encode(array_form)).body,
            http::envelope(false, "不是有效的 Excel（.xlsx）檔案"));

  const std::string doc = input(roster_test::written_workbook({}));
  // The token must be exactly 64 hexadecimal digits: the first value is one short and the second
  // ends in a letter outside that range.
  for (const std::string bad : {std::string(63, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_EQ(apply(doc, bad).body, http::envelope(false, "請先預覽 Excel 差異")) << bad;
  }
  // A field that apply does not know refuses the document, even with the three known ones in
  // order.
  EXPECT_EQ(caller.post(api::apply_roster_import, kApplyPath,
                        "data=" + form_encode(fmt::format(R"({{"input":{},"preview":"{}","reason":"x","more":1}})", doc, token)))
                .body,
            http::envelope(false, "匯入草稿格式無效"));
}

// Adds two employees and one shift to the base fixture, whose SetUp must run first because the
// database and the clock come from there. Data rows start at sheet row 2, so the third row passed
// to book() is reviewed under key 4.
class RosterImportApply : public RosterImportRoutes {
 protected:
  void SetUp() override {
    RosterImportRoutes::SetUp();
    ada = staff(1, "Ada", "A01");
    staff(2, "Ben", "B02");
    day = add_shift("日班", 480, 1020);
  }
  std::string book(const std::vector<std::vector<std::string>>& rows) { return roster_test::written_workbook(rows); }
  // On a refused preview this reports a failure and returns the missing marker, which apply would
  // then reject as a token.
  std::string token_of(const std::string& doc) {
    const auto reply = preview(doc);
    EXPECT_EQ(reply.status, "200 OK") << reply.body;
    return text_of(parsed(reply), "preview");
  }
  std::int64_t ada = 0;
  std::string day;
};

TEST_F(RosterImportApply, SavesDraftsOnceAndReplaysTheAnswer) {
  // The third row names an unknown employee number, so it is an issue at sheet row 4.
  const std::string workbook = book({{"A01", "Ada", "2024-03-20", "指定班別", day},
                                     {"B02", "Ben", "2024-03-20", "排休"},
                                     {"X", "", "2024-03-21", "排休"}});
  const std::string doc = input(workbook);
  std::string token = token_of(doc);
  // One open issue blocks the whole import, including the two rows that could be saved.
  EXPECT_EQ(apply(doc, token).body, http::envelope(false, "請修正或明確略過所有問題列，再儲存草稿"));
  EXPECT_EQ(written(), 0);

  const std::string skipped = input(workbook, R"({"4":{"skip":true}})");
  token = token_of(skipped);
  // Read before the apply: both drafts are saved as one batch, so the revision goes up by one and
  // not by two.
  const auto revision = *attendance::read_workbench_revision(db);
  const auto first = apply(skipped, token);
  ASSERT_EQ(first.status, "200 OK") << first.body;
  EXPECT_EQ(first.body, fmt::format(R"({{"ok":true,"revision":{},"compliance":[],"msg":"已儲存 2 筆排班草稿","count":2}})",
                                    revision + 1));
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_days"), 2);
  // The audit also records the batch once, not once per draft.
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_workbench_draft'"), 1);
  const auto after = written();

  // The drafts just saved would give a new preview another token, yet the repeat gets the first
  // answer word for word. A finished import must therefore be recognised before the data is
  // compared with the preview.
  EXPECT_EQ(apply(skipped, token).body, first.body);
  EXPECT_EQ(written(), after);
  EXPECT_EQ(*attendance::read_workbench_revision(db), revision + 1);
  // A token stands for one saved request. Another reason, or below another review that still skips
  // row 4, is refused instead of being answered as a repeat.
  EXPECT_EQ(apply(skipped, token, "另一個原因").body, http::envelope(false, "此預覽已儲存，請重新預覽後再變更"));
  EXPECT_EQ(apply(input(workbook, R"({"4":{"skip":true,"replace":true}})"), token).body,
            http::envelope(false, "此預覽已儲存，請重新預覽後再變更"));
  EXPECT_EQ(written(), after);

  // A new preview now sees the drafts: the same rows have nothing left to save.
  const auto again = token_of(skipped);
  // The new token is valid, but both rows now match their drafts, so there is nothing to write.
  EXPECT_EQ(apply(skipped, again).body, http::envelope(false, "沒有需要儲存的變更"));
  EXPECT_EQ(written(), after);
}

TEST_F(RosterImportApply, ChangesSinceThePreviewAndPastDaysAreRefused) {
  const std::string doc = input(book({{"A01", "Ada", "2024-03-20", "指定班別", day}}));
  const auto token = token_of(doc);
  EXPECT_FALSE(parsed(preview(doc)).find("historical")->boolean);
  // A draft saved in the workbench between the preview and the apply.
  attendance::Batch batch{*attendance::read_workbench_revision(db), {{1, "2024-03-20", attendance::Arrangement{"rest", {}, ""}}}, ""};
  {
    // The save runs inside the caller's transaction and needs its commit. The block ends the
    // transaction before the route is called, so the apply does not meet an open write lock.
    auto tx = db::Tx::immediate(db);
    ASSERT_TRUE(attendance::save_workbench_batch(db, batch, 1, false));
    ASSERT_TRUE(tx->commit());
  }
  // Taken after the workbench save, so that its own rows are not mistaken for something the
  // refused apply wrote.
  const auto before = written();
  EXPECT_EQ(apply(doc, token).body, http::envelope(false, "班表或人員資料已更新，請重新預覽後再儲存"));
  EXPECT_EQ(written(), before);

  // The clock's own day already counts as past, so it needs a correction reason just as an earlier
  // day does.
  const std::string today = input(book({{"A01", "Ada", "2024-03-15", "排休"}}));
  const auto today_token = token_of(today);
  EXPECT_TRUE(parsed(preview(today)).find("historical")->boolean);
  EXPECT_EQ(apply(today, today_token).body, http::envelope(false, attendance::kShortCorrectionReasonText));
  EXPECT_EQ(written(), before);
  // The same token still works, because the refusal wrote nothing and the reason is not part of
  // what the preview covers.
  EXPECT_EQ(apply(today, today_token, "補登排休").status, "200 OK");
}

TEST_F(RosterImportApply, TwoIdenticalAppliesAtOnceSaveOnce) {
  for (std::uint32_t u = 10; u < 15; ++u) staff(u, "員工", "E" + std::to_string(u));
  std::vector<std::vector<std::string>> rows;
  // Five people on four days make the 20 drafts counted at the end.
  for (std::uint32_t u = 10; u < 15; ++u)
    for (int d = 20; d <= 23; ++d) rows.push_back({"E" + std::to_string(u), "", fmt::format("2024-03-{}", d), "指定班別", day});
  const std::string doc = input(book(rows));
  const auto token = token_of(doc);
  ApiReply answers[2];
  // Each thread fills its own element, and the answers are read only after both joins, so they
  // need no lock.
  std::thread first([&] { answers[0] = apply(doc, token); });
  std::thread second([&] { answers[1] = apply(doc, token); });
  first.join();
  second.join();
  ASSERT_EQ(answers[0].status, "200 OK") << answers[0].body;
  // Whichever request comes second replays the stored answer, so the bodies are equal no matter
  // which thread won.
  EXPECT_EQ(answers[1].body, answers[0].body);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_days"), 5 * 4);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_imports"), 1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_workbench_draft'"), 1);
}

// The apply under every write fault in turn: after a restart the drafts and their audit row are
// all there or none is, success was answered only where they are, every refusal is in words, and
// the day rows the running program keeps show what the file holds.
TEST_F(RosterImportApply, AnApplyIsWholeOrAbsentWhicheverWriteFails) {
  const std::string doc = input(book({{"A01", "Ada", "2024-03-20", "指定班別", day}, {"B02", "Ben", "2024-03-20", "排休"}}));
  // Taken once from the untouched database. The runs work on copies with the same content, so this
  // token stays valid for them.
  const std::string token = token_of(doc);
  // Calling emplace again destroys the previous run's file and creates a new one, so no run sees
  // what an earlier fault left.
  std::optional<testing_support::TempDb> run_file;
  const std::vector<std::string> dates{"2024-03-20"};
  testing_support::RouteAnswer answer;
  std::string memory;
  testing_support::SweepSteps s;
  s.name = "roster import apply";
  s.most_points = 16;
  s.prepare = [&] {
    run_file.emplace();
    testing_support::copy_database(db, temp.path(), run_file->path());
    auto c = schema::open_db(run_file->path()).value();
    // Evaluates the day before the import, so there are kept day rows that the apply has to bring
    // up to date.
    ASSERT_TRUE(attendance::evaluate_attendance_whole_day(c, dates[0], ""));
  };
  s.operate = [&] {
    ApiCaller on_copy{run_file->path()};
    const auto reply = on_copy.post(api::apply_roster_import, kApplyPath,
                                    "data=" + form_encode(fmt::format(R"({{"input":{},"preview":"{}","reason":""}})", doc, token)));
    answer = testing_support::read_route_answer(reply);
    // Compared before the restart, while the program's memory still exists. After a simulated
    // power loss there is none to compare, so the text stays empty.
    memory = testing_support::power_is_lost() ? "" : testing_support::kept_day_rows_disagree(run_file->path(), dates);
    // Both the status and the body must report success, since the check afterwards holds the route
    // to that answer.
    return reply.status == "200 OK" && reply.body.starts_with(R"({"ok":true)");
  };
  // Nothing to close: the connections opened by the steps are local to them.
  s.close_all = [] {};
  s.check = [&](bool ok, const std::string& where) {
    EXPECT_EQ(memory, "") << where << ": before the restart";
    if (!ok) {
      EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
    }
    ASSERT_EQ(testing_support::integrity_of(run_file->path()), "ok") << where;
    // Opening the file anew stands for the restart, so the counts show what reached the file and
    // not what a connection remembered.
    auto d = schema::open_db(run_file->path());
    ASSERT_TRUE(d) << where;
    // A count without a value becomes -1, which fits neither allowed pair and so fails the check.
    const std::int64_t days = d->query_int("SELECT COUNT(*) FROM attendance_wb_days")->value_or(-1);
    const std::int64_t audits =
        d->query_int("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_workbench_draft'")->value_or(-1);
    // Whole means two drafts with one audit row; absent means none of either. One draft, or drafts
    // without their audit row, would be a torn save.
    EXPECT_TRUE((days == 0 && audits == 0) || (days == 2 && audits == 1)) << where << ": " << days << " drafts, " << audits;
    // Checked in one direction: success demands the drafts, while a refusal beside a complete save
    // passes.
    if (ok) {
      EXPECT_EQ(days, 2) << where << ": success answered, no drafts";
    }
  };
  testing_support::sweep_write_faults(s);
}

}  // namespace
