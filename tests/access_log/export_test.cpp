/*
 * Exports access records from a real database and checks the workbook by its raw markup. Tests
 * write events and door commands through the LogDb fixture, run access_log_export, then unzip the
 * result and search the sheet for the exact cells expected. A separate Python reader opens one
 * workbook as a second check where python3 is installed. The last test meets the row limit from
 * both sides with generated rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access_log/access_log.h"
#include "access_log/log_fixture.h"
#include "xlsx/python_reader.h"
#include "zip/zip_reader.h"

namespace {

using access_log::AccessLogFilter;
using access_log_test::Ev;

class AccessLogExport : public access_log_test::LogDb {
 protected:
  // Returns the markup of the first worksheet; book must hold the complete zip bytes, not a path.
  std::string sheet_of(const std::string& book) {
    return zip_test::entry_data(zip_test::read_archive(book), "xl/worksheets/sheet1.xml");
  }
  static bool has(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }
  // Builds the text of one inline string cell with the attributes in the order r, t, s, since
  // has() compares byte for byte. The text goes in unescaped, so an expected value with markup
  // characters must be passed already escaped.
  static std::string cell(std::string_view ref, std::string_view style, std::string_view text) {
    return std::string("<c r=\"") + std::string(ref) + "\" t=\"inlineStr\" s=\"" + std::string(style) +
           "\"><is><t xml:space=\"preserve\">" + std::string(text) + "</t></is></c>";
  }
};

TEST_F(AccessLogExport, CaptionHeadersAndCellsFollowTheChosenColumns) {
  // With door_name empty the door column falls back to the device name, which is why D3 and J3
  // both expect the same text.
  add_event({.event_time = "2025-03-01 08:09:10", .node = 0, .user_no = 7, .card_tag = 131072, .card_display = "2:00000",
             .name = "王小明", .dept_name = "301", .device_name = "大門", .direction = "in", .door_name = ""});
  add_command("2025-03-01 09:00:00", "1", "confirmed", "10.0.0.5:1621@4", "側門機", 4);
  const std::string caption = access_log::export_caption("2025-03-01", "2025-03-02 10:11", "admin");
  auto out = access_log::access_log_export(db, {}, access_log::parse_export_columns("seq,date,time,door,direction,user_no,dept,card,result,device"),
                                           "lodging", caption);
  ASSERT_TRUE(out) << out.error().text;
  // The count covers data rows: the caption in row 1 and the headers in row 2 are left out, so the
  // two records land in rows 3 and 4.
  EXPECT_EQ(out->count, 2);
  const std::string x = sheet_of(out->workbook);
  EXPECT_TRUE(has(x, cell("A1", "2", "進出紀錄　查詢條件：2025-03-01　匯出：2025-03-02 10:11 admin")));
  EXPECT_TRUE(has(x, cell("G2", "1", "房號")));
  EXPECT_TRUE(has(x, cell("J2", "1", "卡機（站號）")));
  // Event row: node 0 shows only the device name.
  for (auto [ref, text] : std::vector<std::pair<const char*, const char*>>{
           {"A3", "1"}, {"B3", "2025-03-01"}, {"C3", "08:09:10"}, {"D3", "大門"}, {"E3", "進"}, {"F3", "7"},
           {"G3", "301"}, {"H3", "2:00000"}, {"I3", "通過"}, {"J3", "大門"}})
    EXPECT_TRUE(has(x, cell(ref, "2", text))) << ref;
  // Door command row: no position, no card, no result; the device with its node.
  EXPECT_TRUE(has(x, cell("J4", "2", "4 · 側門機")));
  EXPECT_TRUE(has(x, R"(<row r="4"><c r="A4" t="inlineStr" s="2"><is><t xml:space="preserve">2</t></is></c>)"
                     R"(<c r="B4" t="inlineStr" s="2"><is><t xml:space="preserve">2025-03-01</t></is></c>)"
                     R"(<c r="C4" t="inlineStr" s="2"><is><t xml:space="preserve">09:00:00</t></is></c>)"
                     R"(<c r="D4" t="inlineStr" s="2"><is><t xml:space="preserve">側門機</t></is></c>)"
                     R"(<c r="J4")"));
  // The frozen part ends after row 2, in step with data starting at A3.
  EXPECT_TRUE(has(x, R"(<pane ySplit="2" topLeftCell="A3" activePane="bottomLeft" state="frozen"/>)"));
  EXPECT_TRUE(has(x, R"(<col min="1" max="1" width="8.0" style="2" customWidth="1"/>)"));
  EXPECT_TRUE(has(x, R"(<col min="10" max="10" width="20.0" style="2" customWidth="1"/>)"));

  // GTEST_SKIP leaves the test here, so checks that need no Python must stay above it.
  if (!xlsx_test::python_available()) GTEST_SKIP() << "python3 is not installed";
  auto v = xlsx_test::read_with_python(out->workbook);
  ASSERT_TRUE(v) << "Python could not read the export";
  EXPECT_EQ(v->find("sheets")->array.at(0).find("name")->text, "進出紀錄");
  EXPECT_EQ(v->find("pane")->find("ySplit")->text, "2");
  EXPECT_EQ(v->find("cells")->find("G2")->find("text")->text, "房號");
}

TEST_F(AccessLogExport, ScenarioWordsRenameTheHeaders) {
  struct Case {
    const char* scenario;
    std::vector<std::string> headers;
  } cases[] = {{"company", {"工號", "部門", "職稱"}}, {"community", {"編號", "戶別", "身分"}}, {"lodging", {"編號", "房號", "身分"}}};
  for (const auto& c : cases) {
    // No records are written, so this also shows that headers appear in row 2 of an empty export.
    auto out = access_log::access_log_export(db, {}, {"emp_id", "dept", "title"}, c.scenario, "t");
    ASSERT_TRUE(out);
    const std::string x = sheet_of(out->workbook);
    EXPECT_TRUE(has(x, cell("A2", "1", c.headers[0])) && has(x, cell("B2", "1", c.headers[1])) &&
                has(x, cell("C2", "1", c.headers[2])))
        << c.scenario;
  }
}

TEST_F(AccessLogExport, ExactlyTheLimitExportsAndOneMoreIsRefusedWithTheCount) {
  // Writes 100001 rows in one statement, one above the limit; port takes the running number so
  // that the rows stay distinct.
  ASSERT_TRUE(db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100001) "
      "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,source_device,device_name_snapshot,port) "
      "SELECT '2025-03-01 08:00:00','2025-03-01 08:00:00',1,11,'允許｜刷卡',1,'A@1','大門',i FROM n"));
  auto refused = access_log::access_log_export(db, {}, access_log::parse_export_columns(""), "company", "t");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "符合條件的紀錄有 100001 筆，超過單次匯出上限 100000 筆，請縮小日期範圍或加上篩選。");

  // Removes a single row, leaving exactly 100000, which must still pass.
  ASSERT_TRUE(db.exec("DELETE FROM access_events WHERE id=(SELECT max(id) FROM access_events)"));
  auto out = access_log::access_log_export(db, {}, access_log::parse_export_columns(""), "company", "t");
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->count, 100000);
  const std::string x = sheet_of(out->workbook);
  // The sheet row is the sequence number plus the two heading rows: 100000 + 2 = 100002.
  EXPECT_TRUE(has(x, R"(<row r="100002"><c r="A100002" t="inlineStr" s="2"><is><t xml:space="preserve">100000</t>)"));
}

}  // namespace
