// The manual punch export over its handlers: layouts sent with the request, punches seeded by SQL,
// the preview and the download with its archive and audit row.
#include "api/punch_export_routes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "punch_export/punch_db.h"
#include "support/api_call.h"
#include "support/temp_dir.h"
#include "zip/zip_reader.h"

namespace {

namespace json = base::json;
using punch_export_test::decode_base64;
using punch_export_test::Ev;
using testing_support::ApiCaller;
using testing_support::ApiReply;

// A download answer with its base64 content already decoded. The -1 defaults tell a missing count
// from a real zero.
struct Download {
  bool ok = false;
  std::string msg, name, mime, bytes;
  std::int64_t count = -1, files = -1;
};

// A missing member and one of another type both read as empty text, so a comparison with a
// non-empty text fails instead of dereferencing null.
std::string text_of(const json::Value& v, const char* name) {
  const json::Value* m = v.find(name);
  return m && m->is_string() ? m->text : std::string();
}
// -1 stands for a missing member or one that is no 64-bit integer.
std::int64_t int_of(const json::Value& v, const char* name) {
  const json::Value* m = v.find(name);
  return m ? m->as_int64().value_or(-1) : -1;
}

// A request body: the range, and the format and layout when given.
std::string body(const char* from, const char* to, const std::string& settings = {}, const std::string& format = {}) {
  json::Object b{{"from", from}, {"to", to}};
  // Left out when empty, so the handler falls back to the saved format.
  if (!format.empty()) b.emplace("format", format);
  std::string text = json::dump(b);
  // The settings go in as raw JSON just before the closing brace, which lets a case send values of
  // the wrong type or range. The leading comma is valid because from and to are always there.
  if (!settings.empty()) text.insert(text.size() - 1, ",\"settings\":" + settings);
  return text;
}

// Sends requests to the preview and download handlers over the fixture's database and unpacks
// their JSON answers.
class PunchExportRoutes : public punch_export_test::PunchDb {
 protected:
  // Attendance is the one permission these handlers need; a test passes another list to see a
  // refusal.
  ApiCaller caller(std::vector<std::string> permissions = {"attendance"}) const {
    ApiCaller c(t.path());
    c.permissions = std::move(permissions);
    return c;
  }

  // Meant for callers with permission, since anything but 200 fails here. An unparsable body
  // yields an empty value after the failed check.
  json::Value preview(const std::string& request) {
    const ApiReply r = caller().post(api::preview_punch_files, "/api/punch-export/preview", request);
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.content_type, "application/json");
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value{};
  }

  // A refused export also answers 200, with ok false and a msg, so the status check holds for both
  // outcomes. Only a missing permission gives another status, and that test does not come through
  // here.
  Download parse_download(const ApiReply& r) {
    EXPECT_EQ(r.status, "200 OK") << r.body;
    Download d;
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    if (!v) return d;
    d.ok = v->find("ok") && v->find("ok")->boolean;
    d.msg = text_of(*v, "msg");
    d.name = text_of(*v, "name");
    d.mime = text_of(*v, "mime");
    // The file travels inside the JSON answer as base64; decoding it here lets tests compare exact
    // bytes, including a byte order mark or a whole archive.
    d.bytes = decode_base64(text_of(*v, "b64"));
    d.count = int_of(*v, "count");
    d.files = int_of(*v, "files");
    return d;
  }
  Download download(const std::string& request) {
    return parse_download(caller().post(api::download_punch_files, "/api/punch-export/download", request));
  }
  // The same handler serves GET, with the range and settings taken from the query.
  Download download_get(const std::string& query) {
    return parse_download(caller().get(api::download_punch_files, "/api/punch-export/download?" + query));
  }
  // The one file's text, or the refusal.
  std::string file_of(const std::string& settings, const char* from = "2026-01-15", const char* to = "2026-01-15") {
    const Download d = download(body(from, to, settings));
    return d.ok ? d.name + "|" + d.bytes : "refused: " + d.msg;
  }

  // Tests compare this count before and after a request, because only a download that delivers
  // something adds a row.
  std::int64_t audit_rows() {
    return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='punch_export'")->value_or(-1);
  }

  // One person and one punch with matching card number. The event's defaults put it at 08:30:15 on
  // 2026-01-15, the day file_of asks for unless told otherwise.
  void add_wang() {
    add_person(1, "王小明", "A001", 1223629);
    add_event({.card_tag = 1223629, .name = "王小明"});
  }
};

// The numbers in order select columns: 0 is the date, 1 the time, 4 the card, 10 the name. With
// the ROC calendar 2026 becomes 2026 - 1911 = 115; a day file is then 1150115.txt, while a month
// file pads the year to four digits, 011501.txt. Card 1223629 = 18*65536 + 43981 prints as 00018
// and 43981 joined, as 018 and 43981 for wg26, or as the plain decimal cut or padded to 10, 8 or 6
// digits for the aba forms.
TEST_F(PunchExportRoutes, LayoutsSentWithTheRequestShapeTheFile) {
  add_wang();
  struct Case {
    const char* settings;
    const char* file;
  } cases[] = {
      {"{}", "20260115.txt|20260115,083015,01,大門,A001,王小明\r\n"},
      {R"({"roc_calendar":true,"order":[0]})", "1150115.txt|1150115\r\n"},
      {R"({"roc_calendar":true,"month_file":true,"order":[0]})", "011501.txt|1150115\r\n"},
      {R"({"no_year":true,"date_format":6,"order":[0]})", "20260115.txt|01/15\r\n"},
      {R"({"date_format":12,"order":[0]})", "20260115.txt|202601150830\r\n"},
      {R"({"symbol":"'","separator":2,"order":[0,1,19]})", "20260115.txt|'20260115';'083015';'(M)11'\r\n"},
      {R"({"order":[4]})", "20260115.txt|0001843981\r\n"},
      {R"({"order":[4],"card_format":"wg26"})", "20260115.txt|01843981\r\n"},
      {R"({"order":[4],"card_format":{"aba10":null}})", "20260115.txt|0001223629\r\n"},
      {R"({"order":[4],"card_format":"aba8"})", "20260115.txt|01223629\r\n"},
      {R"({"order":[4],"card_format":"aba6"})", "20260115.txt|223629\r\n"},
      {R"({"fixed_file_name":"PUNCH.TXT","order":[10]})", "PUNCH.TXT|王小明\r\n"},
      {R"({"date_format":25})", "refused: 日期格式無效"},
      {R"({"date_format":300})", "refused: 匯出設定格式不對：date_format: invalid value: integer `300`, expected an "
                                 "integer from 0 to 255 at line 1 column 16"},
  };
  // The two bad date formats fail at different stages: 25 fits a byte and is refused by the layout
  // rules, while 300 already fails when the settings are read. Column 16 in that message counts
  // within the settings text, not the whole request.
  for (const auto& c : cases) EXPECT_EQ(file_of(c.settings), c.file) << c.settings;
}

// The punches are added out of time order on purpose, to show which layouts keep the stored order
// and which ones sort.
TEST_F(PunchExportRoutes, PowerSaverSectionsAndReductionsOverStoredPunches) {
  add_person(1, "王小明", "A001");
  add_person(2, "李四", "A002");
  add_person(3, "張三", "A003");
  // Both events carry code 49, and it is their name that decides between "ON " and "OFF". "ON "
  // has a trailing space so that both are three characters wide.
  add_event({.event_time = "2026-01-15 09:00:00", .func_code = 49, .event_name = "節電器｜啟動"});
  add_event({.event_time = "2026-01-15 09:10:00", .func_code = 49, .event_name = "節電器｜插拔卡"});
  add_event({.event_time = "2026-01-15 13:01:00", .user_no = 3});
  add_event({.event_time = "2026-01-15 13:00:00", .user_no = 2});
  add_event({.event_time = "2026-01-15 12:00:00", .user_no = 1});
  EXPECT_EQ(file_of(R"({"order":[1,2]})"),
            "20260115.txt|090000,ON \r\n091000,OFF\r\n130100,1\r\n130000,1\r\n120000,1\r\n");
  // Column 21 is the section, and asking for it reduces the rows to each person's first punch in
  // each section. Person 1 loses 09:10, which shares the unmatched section "?" with 09:00. 13:00
  // still lies in B, but 13:01 no longer does.
  EXPECT_EQ(file_of(R"({"order":[7,21]})"), "20260115.txt|000001,?\r\n000001,B\r\n000002,B\r\n000003,?\r\n");
  // Keeps each person's first and last punch, in time order. Person 1 keeps 09:00 and 12:00 and
  // loses 09:10; the others have one punch and get one row, not two.
  EXPECT_EQ(file_of(R"({"order":[1],"first_last":true})"), "20260115.txt|090000\r\n120000\r\n130000\r\n130100\r\n");

  // Two days in one month file: each day keeps its own first punch of a section, and numbers its rows.
  add_event({.event_time = "2026-01-16 12:30:00", .user_no = 1});
  // Stored after 12:30 but earlier in time, so it must be the one kept: first means by time, not
  // by insertion.
  add_event({.event_time = "2026-01-16 12:10:00", .user_no = 1});
  EXPECT_EQ(file_of(R"({"order":[0,1,21],"month_file":true,"row_number":true})", "2026-01-16", "2026-01-16"),
            "202601.txt|001,20260116,121000,B\r\n");
  // The row number starts again at 001 with the second day, although both days share one file.
  EXPECT_EQ(file_of(R"({"order":[0,1,21],"month_file":true,"row_number":true})", "2026-01-15", "2026-01-16"),
            "202601.txt|001,20260115,090000,?\r\n002,20260115,120000,B\r\n003,20260115,130000,B\r\n"
            "004,20260115,130100,?\r\n001,20260116,121000,B\r\n");
}

// The emoji has no form in the ANSI encoding and turns into a single "?", however many bytes it
// takes in UTF-8. The replacement count covers the whole range, here one in each of two day files.
TEST_F(PunchExportRoutes, EncodingsOverTheWholeRange) {
  add_person(1, "王😀明", "A001");
  add_event({.event_time = "2026-01-15 08:00:00", .name = "王😀明"});
  add_event({.event_time = "2026-01-16 08:00:00", .name = "王😀明"});
  json::Value p = preview(body("2026-01-15", "2026-01-16", R"({"encoding":"ansi","order":[10]})"));
  EXPECT_EQ(int_of(p, "replaced_chars"), 2);
  ASSERT_EQ(p.find("lines")->array.size(), 2u);
  EXPECT_EQ(text_of(p.find("lines")->array[0], "line"), "王?明");

  // With both days in one month file the byte order mark appears once, at the very start, and not
  // again before the second day.
  const Download d = download(body("2026-01-15", "2026-01-16", R"({"encoding":"utf8_bom","month_file":true,"order":[10]})"));
  ASSERT_TRUE(d.ok) << d.msg;
  EXPECT_EQ(d.bytes, "\xEF\xBB\xBF王😀明\r\n王😀明\r\n");
  EXPECT_EQ(d.count, 2);
}

// The spreadsheet text guards its cells: a name starting with "=" gets a leading apostrophe so
// that it is not taken for a formula, and one with a comma is quoted. Rows run by time, with the
// phone punch sorted in among the card punches.
TEST_F(PunchExportRoutes, SpreadsheetFileWithFilters) {
  add_person(1, "=王小明", "A001");
  add_person(2, "李,四", "A002");
  add_profile(2, "", "研發部");
  add_event({.event_time = "2024-03-01 08:00:00", .name = "=王小明", .direction = "in"});
  add_event({.event_time = "2024-03-01 08:00:00", .user_no = 2, .source_device = "10.0.0.9:1621@2", .name = "李,四",
             .direction = "out"});
  // Direction is matched exactly, so the upper-case "OUT" leaves the column empty.
  add_event({.event_time = "2024-03-31 18:00:00", .user_no = 2, .name = "李,四", .direction = "OUT"});
  add_phone_punch(1, "2024-03-15", "12:00", "out");

  Download d = download(body("2024-03-01", "2024-03-31", {}, "excel"));
  ASSERT_TRUE(d.ok) << d.msg;
  EXPECT_EQ(d.name, "刷卡紀錄_20240301-20240331.csv");
  EXPECT_EQ(d.mime, "text/csv");
  EXPECT_EQ(d.files, 1);
  EXPECT_EQ(d.count, 4);
  EXPECT_EQ(d.bytes,
            "\xEF\xBB\xBF工號,姓名,日期,時間,門名,方向,來源\r\n"
            "A001,'=王小明,2024-03-01,08:00:00,大門,進,卡機\r\n"
            "A002,\"李,四\",2024-03-01,08:00:00,大門,出,卡機\r\n"
            "A001,'=王小明,2024-03-15,12:00:00,手機打卡,出,手機打卡\r\n"
            "A002,\"李,四\",2024-03-31,18:00:00,大門,,卡機\r\n");

  d = download(body("2024-03-01", "2024-03-31", R"({"devices":["10.0.0.5:1621@1"]})", "excel"));
  EXPECT_EQ(d.count, 3);  // the other card machine's punch is left out, the phone punch stays
  // Department names are trimmed before matching, so the leading space does no harm; both rows
  // left belong to person 2.
  d = download(body("2024-03-01", "2024-03-31", R"({"departments":[" 研發部"]})", "excel"));
  EXPECT_EQ(d.count, 2);
  // A filter that matches nobody ends in the same refusal as a period without punches.
  d = download(body("2024-03-01", "2024-03-31", R"({"departments":["業務部"]})", "excel"));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.msg, "這段期間沒有可匯出的刷卡紀錄");
}

// Person 2's employee number is only spaces and person 3's is empty; both count as missing.
TEST_F(PunchExportRoutes, PreviewSamplesMasksAndCountsPeopleWithoutEmployeeNumbers) {
  add_person(1, "王小明", "A001", 1223629);
  add_person(2, "無號", "  ");
  add_person(3, "也無號", "");
  for (int i = 0; i < 3; ++i) add_event({.event_time = fmt::format("2026-01-15 08:0{}:00", i), .card_tag = 1223629});
  for (int i = 0; i < 20; ++i) add_event({.event_time = fmt::format("2026-01-16 08:{:02}:00", i), .user_no = 2 + i % 2});
  // User number 0 belongs to no person. The punch adds to the row count but not to the people
  // without an employee number.
  add_event({.event_time = "2026-01-16 09:00:00", .user_no = 0});

  // 3 + 20 + 1 = 24 rows. The sample stops at ten lines over all files together, so three come
  // from the first day and seven from the second.
  json::Value p = preview(body("2026-01-15", "2026-01-16", R"({"order":[1,4,5]})"));
  EXPECT_EQ(int_of(p, "rows"), 24);
  EXPECT_EQ(json::dump(*p.find("files")), R"([{"name":"20260115.txt","rows":3},{"name":"20260116.txt","rows":21}])");
  const auto& lines = p.find("lines")->array;
  ASSERT_EQ(lines.size(), 10u);
  // The card is masked with as many asterisks as the column is wide, while the employee number
  // stays readable.
  EXPECT_EQ(json::dump(lines[0]), R"({"file":"20260115.txt","line":"080000,**********,A001"})");
  EXPECT_EQ(text_of(lines[3], "file"), "20260116.txt");
  EXPECT_EQ(text_of(lines[9], "file"), "20260116.txt");
  // Counts people, not rows: twenty punches here belong to just two of them.
  EXPECT_EQ(int_of(p, "people_without_emp_id"), 2);
  EXPECT_EQ(p.find("ok")->boolean, true);

  // The download is never masked; the spreadsheet preview is not either.
  EXPECT_NE(download(body("2026-01-15", "2026-01-15", R"({"order":[1,4,5]})")).bytes.find("0001843981"), std::string::npos);
  p = preview(body("2026-01-15", "2026-01-15", {}, "excel"));
  // The header row takes the first line of the spreadsheet sample.
  EXPECT_EQ(text_of(p.find("lines")->array[0], "line"), "工號,姓名,日期,時間,門名,方向,來源");

  // An empty period is a valid preview with zero counts, whereas a download of it is refused.
  EXPECT_EQ(json::dump(preview(body("2025-01-01", "2025-01-31"))),
            R"({"files":[],"lines":[],"ok":true,"people_without_emp_id":0,"replaced_chars":0,"rows":0})");
}

// One file is returned under its own name, and two or more are packed into a zip named after the
// range. Either way the request leaves a single audit row.
TEST_F(PunchExportRoutes, DownloadsOneFileAsItIsAndSeveralAsOneArchive) {
  add_wang();
  // The type follows the extension exactly as written: ".CSV" in capitals is plain text, and only
  // ".csv" is reported as CSV.
  Download d = download(body("2026-01-15", "2026-01-15", R"({"fixed_file_name":"PUNCH.CSV"})"));
  EXPECT_EQ(d.name, "PUNCH.CSV");
  EXPECT_EQ(d.mime, "text/plain");
  EXPECT_EQ(d.files, 1);
  EXPECT_EQ(download(body("2026-01-15", "2026-01-15")).mime, "text/plain");
  EXPECT_EQ(download(body("2026-01-15", "2026-01-15", R"({"fixed_file_name":"punch.csv"})")).mime, "text/csv");

  // 120 rows over the 31 days of January.
  for (int dd = 1; dd <= 31; ++dd)
    for (int k = 0; k < (dd <= 4 ? 3 : 4); ++k)
      add_event({.event_time = fmt::format("2024-01-{:02} 0{}:00:00", dd, k + 6), .user_no = 1});
  // Taken after the downloads above, which have already added rows of their own.
  const std::int64_t audited = audit_rows();
  d = download(body("2024-01-01", "2024-01-31"));
  ASSERT_TRUE(d.ok) << d.msg;
  EXPECT_EQ(d.name, "刷卡匯出_20240101-20240131.zip");
  EXPECT_EQ(d.mime, "application/zip");
  EXPECT_EQ(d.files, 31);
  EXPECT_EQ(d.count, 120);
  const auto entries = zip_test::read_archive(d.bytes);
  ASSERT_EQ(entries.size(), 31u);
  EXPECT_EQ(entries[0].name, "20240101.txt");
  EXPECT_EQ(entries[30].name, "20240131.txt");
  // Index 4 is 5 January, the first day with four punches: 4 days of 3 and 27 days of 4 make 120.
  // The name column is empty because it comes from the punch, which has none here, and not from
  // the person.
  EXPECT_EQ(entries[4].data, "20240105,060000,01,大門,A001,\r\n20240105,070000,01,大門,A001,\r\n"
                             "20240105,080000,01,大門,A001,\r\n20240105,090000,01,大門,A001,\r\n");
  EXPECT_EQ(audit_rows(), audited + 1);
  EXPECT_EQ(db.query_text("SELECT target||'|'||outcome||'|'||actor_id FROM auth_audit WHERE action='punch_export' "
                          "ORDER BY id DESC LIMIT 1")
                ->value_or(""),
            "2024-01-01~2024-01-31|120 列 31|1");

  // Independent readers take the archive too.
  testing_support::TempDir dir;
  const std::string archive = dir.file("punches.zip");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tools below open it.
  std::ofstream(archive, std::ios::binary) << d.bytes;
  // Each tool is tried only if the machine has it, so its absence skips the check rather than
  // failing the test.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tqq '" + archive + "' >/dev/null 2>&1").c_str()), 0);
  }
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    // testzip returns None when every entry passes its checksum; the entry count is checked too,
    // since an archive with too few files could still be sound.
    const std::string check = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "sys.exit(0 if z.testzip() is None and len(z.namelist()) == 31 else 1)\" '" +
                              archive + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }

  d = download(body("2025-01-01", "2025-01-31"));
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.msg, "這段期間沒有可匯出的刷卡紀錄");
  // The refused download adds no audit row.
  EXPECT_EQ(audit_rows(), audited + 1);
}

// The saved layout prints only the name, so a file with just the name proves that the saved
// settings were used. A null layout or a format that is not text falls back to them, too.
// Surrounding spaces are trimmed, but "Excel" is refused because case counts. Text that is not
// JSON, or not an object, fails like a request without a start date.
TEST_F(PunchExportRoutes, RequestTextsSavedSettingsAndRefusals) {
  add_wang();
  save_settings(R"({"format":"software","software":{"order":[10]}})");
  const std::string saved_text = db.query_text("SELECT value FROM app_settings WHERE key='punch_export_settings_v1'")->value_or("");
  struct Case {
    const char* request;
    const char* file;
  } cases[] = {
      {R"({"from":" 2026-01-15 ","to":"2026-01-15"})", "20260115.txt|王小明\r\n"},
      {R"({"from":"2026-01-15","to":"2026-01-15","settings":null,"format":7})", "20260115.txt|王小明\r\n"},
      {R"({"from":"2026-01-15","to":"2026-01-15","format":"  excel "})", "刷卡紀錄_20260115-20260115.csv"},
      {R"({"from":"2026-01-15","to":"2026-01-15","format":"Excel"})", "refused: 匯出格式要是 software 或 excel"},
      {R"({"from":"2026/01/15","to":"2026-01-15"})", "refused: 啟始日期要是 YYYY-MM-DD"},
      {R"({"to":"2026-01-15"})", "refused: 啟始日期要是 YYYY-MM-DD"},
      {R"({"from":"2026-01-15","to":"15"})", "refused: 終止日期要是 YYYY-MM-DD"},
      {"not json", "refused: 啟始日期要是 YYYY-MM-DD"},
      {R"(["2026-01-15"])", "refused: 啟始日期要是 YYYY-MM-DD"},
      {R"({"from":"2025-01-14","to":"2026-01-15"})", "20260115.txt|王小明\r\n"},  // 366 days after
      {R"({"from":"2025-01-13","to":"2026-01-15"})", "refused: 日期範圍要在 1～367 天內，且終止日不能早於啟始日"},
      {R"({"from":"2026-01-16","to":"2026-01-15"})", "refused: 日期範圍要在 1～367 天內，且終止日不能早於啟始日"},
      {R"({"from":"2026-01-15","to":"2026-01-15","settings":{"colour":1}})",
       "refused: 匯出設定格式不對：unknown field `colour`, expected one of `date_format`"},
  };
  for (const auto& c : cases) {
    const Download d = download(c.request);
    // For a CSV answer the name alone is compared.
    const std::string got = d.ok ? d.name + (d.mime == "text/csv" ? "" : "|" + d.bytes) : "refused: " + d.msg;
    // Only the beginning is compared, because the message for an unknown field goes on to list
    // further field names.
    EXPECT_TRUE(got.starts_with(c.file)) << c.request << " -> " << got;
  }

  // GET takes the query; a layout given there is for that request only.
  Download d = download_get("from=2026-01-15&to=2026-01-15");
  EXPECT_EQ(d.bytes, "王小明\r\n");
  // %7B%7D is an empty object, which means the factory layout and not the saved one. The stored
  // text must still be the same afterwards.
  d = download_get("from=2026-01-15&to=2026-01-15&settings=%7B%7D");
  EXPECT_EQ(d.bytes, "20260115,083015,01,大門,A001,王小明\r\n");
  EXPECT_EQ(db.query_text("SELECT value FROM app_settings WHERE key='punch_export_settings_v1'")->value_or(""), saved_text);

  // A stored document that breaks a rule counts as none: the factory layout.
  save_settings(R"({"software":{"separator":13}})");
  EXPECT_EQ(download_get("from=2026-01-15&to=2026-01-15").bytes, "20260115,083015,01,大門,A001,王小明\r\n");
}

// The dates "x" and "y" are invalid on purpose: the answer is still 403, so the permission is
// checked before the request is read. Other permissions do not stand in for attendance.
TEST_F(PunchExportRoutes, AnAccountWithoutAttendanceIsRefused) {
  add_wang();
  for (api::Handler h : {api::preview_punch_files, api::download_punch_files}) {
    const ApiReply r = caller({"system", "people"}).post(h, "/api/punch-export/download", body("x", "y"));
    EXPECT_EQ(r.status, "403 Forbidden");
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"需要考勤權限才能匯出刷卡紀錄"})");
  }
  EXPECT_EQ(audit_rows(), 0);
}

}  // namespace
