/*
 * Calls the people format, template, export and convert handlers directly, without a router, and
 * checks their JSON answers together with what they leave in the database. Each test has its own
 * temporary database: ApiCaller works on its path, while the fixture holds a connection of its own
 * to seed settings and to read back settings and audit rows. Content refusals are told by the
 * answer's msg, a missing permission by 403 Forbidden.
 */
#include "api/people_format_routes.h"
#include "api/people_import_routes.h"

#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include "db/settings.h"
#include "people_format/format.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"
#include "xlsx/base64.h"
#include "xlsx/reader.h"

namespace {

using Json = nlohmann::json;
using testing_support::ApiCaller;

class PeopleFormatRoutes : public ::testing::Test {
 protected:
  void SetUp() override { db = schema::open_db(t.path()).value(); }
  // The status is checked with EXPECT because GoogleTest's ASSERT macros need a function that
  // returns void. A body that is not JSON makes parse throw, which fails the test.
  Json get_format() {
    const auto reply = ApiCaller(t.path()).get(api::show_people_format, "/api/people/format");
    EXPECT_EQ(reply.status, "200 OK");
    return Json::parse(reply.body);
  }
  Json save(const std::string& body) {
    return Json::parse(ApiCaller(t.path()).post(api::save_people_format, "/api/people/format/save", body).body);
  }
  // Ordered by id, so the list follows the order of the saves. A target holds the saved field
  // codes run together, with empty slots left out.
  std::vector<std::string> audit_targets() {
    std::vector<std::string> out;
    auto st = db.prepare("SELECT target FROM auth_audit WHERE action='people_format_save' ORDER BY id").value();
    while (*st.step()) out.push_back(st.text(0));
    return out;
  }
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(PeopleFormatRoutes, FormatAnswerListsEffectiveHeadersAndScenarioLabels) {
  const Json answer = get_format();
  EXPECT_EQ(answer["slots"], 18);
  EXPECT_EQ(answer["default"]["headers"], Json::object());
  Json format = answer["format"];
  // There are 23 fields, A to W, but 22 headers: M, at index 12 counting A as 0, is the skip field
  // with an empty default header and width 0.
  ASSERT_EQ(format["headers"].size(), 22u);
  EXPECT_EQ(format["headers"]["A"], "Addres");
  EXPECT_EQ(format["headers"]["W"], "Mode");
  EXPECT_FALSE(format["headers"].contains("M"));
  // The answered headers are filled in with defaults, while the default format holds none.
  // Emptying them leaves the other keys to be compared.
  format["headers"] = Json::object();
  EXPECT_EQ(format, answer["default"]);
  ASSERT_EQ(answer["fields"].size(), 23u);
  EXPECT_EQ(answer["fields"][12], (Json{{"code", "M"}, {"label", "略過"}, {"default_header", ""}, {"width", 0}}));

  struct Case {
    const char* scenario;
    const char* e;
    const char* h;
  } cases[] = {{"lodging", "房號", "編號"}, {"community", "戶別", "編號"}, {"company", "部門 1", "工號"}, {"member", "部門 1", "工號"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(db::upsert_app_setting(db, "usage_scenario", c.scenario));
    // Read again after each change of the setting, as the labels follow the stored usage_scenario.
    // Index 4 is field E and index 7 is field H.
    const Json fields = get_format()["fields"];
    EXPECT_EQ(fields[4]["label"], c.e) << c.scenario;
    EXPECT_EQ(fields[7]["label"], c.h) << c.scenario;
  }
}

TEST_F(PeopleFormatRoutes, SavingTheAnsweredFormatStoresNoCustomHeaders) {
  Json format = get_format()["format"];
  format["headers"]["B"] = "  卡號 ";
  EXPECT_EQ(save(format.dump()), (Json{{"ok", true}, {"msg", "匯出入格式已儲存"}}));
  EXPECT_EQ(get_format()["format"]["headers"]["B"], "卡號");

  // A header of blanks falls back to the default, Card #, and a key the format does not know is
  // dropped. Headers equal to their defaults are not stored either, so the setting holds an empty
  // headers object although 22 were sent.
  format["headers"]["B"] = "   ";
  format["extra"] = 1;
  EXPECT_EQ(save(format.dump())["ok"], true);
  EXPECT_EQ(get_format()["format"]["headers"]["B"], "Card #");
  EXPECT_EQ(*db::read_app_setting(db, people_format::kPeopleFormatKey).value(),
            R"({"order":["A","B","C","D","E","F","G","H","I","J","K","L","M","W","O","P","Q","R"],"headers":{},)"
            R"("separator":"tab","from":1,"to":65535,"encoding":"big5"})");

  Json short_order = format;
  short_order["order"] = Json::array({"A", "C"});
  // Two codes and 16 empty entries keep the array at the 18 slots of the format.
  for (int i = 0; i < 16; ++i) short_order["order"].push_back("");
  EXPECT_EQ(save(short_order.dump())["ok"], true);
  EXPECT_EQ(audit_targets(), (std::vector<std::string>{"ABCDEFGHIJKLMWOPQR", "ABCDEFGHIJKLMWOPQR", "AC"}));
}

TEST_F(PeopleFormatRoutes, RefusedSavesStoreNothing) {
  Json format = get_format()["format"];
  Json from_zero = format;
  from_zero["from"] = 0;
  Json no_encoding = format;
  no_encoding.erase("encoding");
  EXPECT_EQ(save(from_zero.dump())["msg"], "卡片範圍要在 1 到 65535 之間，起始不能大於結束");
  EXPECT_EQ(save(no_encoding.dump())["msg"], "格式設定內容無效");
  EXPECT_EQ(save("not json")["msg"], "格式設定內容無效");
  EXPECT_FALSE(db::read_app_setting(db, people_format::kPeopleFormatKey).value());
  EXPECT_TRUE(audit_targets().empty());

  ApiCaller no_people(t.path());
  no_people.permissions = {"access"};
  for (auto handler : {api::show_people_format, api::download_people_import_template}) {
    // The handler is passed in and no route is looked up, so the 403 comes from the handler's own
    // permission check.
    const auto reply = no_people.get(handler, "/api/people/x");
    EXPECT_EQ(reply.status, "403 Forbidden");
    EXPECT_EQ(Json::parse(reply.body)["msg"], "需要人員權限");
  }
  EXPECT_EQ(no_people.post(api::save_people_format, "/api/people/format/save", format.dump()).status, "403 Forbidden");
}

TEST_F(PeopleFormatRoutes, TemplateArrivesAsBase64Workbook) {
  const auto reply = ApiCaller(t.path()).get(api::download_people_import_template, "/api/people/import/template");
  const Json answer = Json::parse(reply.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["name"], "people_template.xlsx");
  EXPECT_EQ(answer["mime"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const auto bytes = xlsx::decode_base64_lenient(answer["b64"].get<std::string>()).value();
  EXPECT_TRUE(xlsx::read_xlsx_parts(bytes, xlsx::xlsx_part_wanted));
}

}  // namespace

namespace {

std::vector<std::vector<std::string>> audit_rows(db::Db& db) {
  std::vector<std::vector<std::string>> out;
  auto st = db.prepare("SELECT target,outcome FROM auth_audit WHERE action='people_export' ORDER BY id").value();
  while (*st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

TEST_F(PeopleFormatRoutes, ExportChoosesTheDirectoryOrTheRangeExportAndAuditsIt) {
  // A fixed local date makes the file names predictable: the directory export writes it as
  // 20240131, the range export as 2024-01-31.
  platform::set_wall_clock_for_tests([] { return platform::from_local({.year = 2024, .month = 1, .day = 31, .hour = 9}); });
  const ApiCaller caller(t.path());
  const auto get = [&](const std::string& query) {
    const auto reply = caller.get(api::export_people_file, "/api/people/export?" + query);
    EXPECT_EQ(reply.status, "200 OK") << query;
    return Json::parse(reply.body);
  };
  const Json rows = get("type=directory&format=csv");
  EXPECT_EQ(rows, (Json{{"count", 0},
                        {"name", "人員名單-20240131.csv"},
                        {"ok", true},
                        {"rows", Json::array({Json::array({"用戶位置", "姓名", "工號", "部門", "卡號", "通行", "提醒"})})}}));
  // The format value is matched with its case: csv puts the rows into the answer, CSV gets the
  // xlsx file.
  const Json sheet = get("type=directory&format=CSV");
  EXPECT_EQ(sheet["name"], "人員名單-20240131.xlsx");
  EXPECT_EQ(sheet["count"], 0);
  const Json csv = get("type=csv");
  EXPECT_EQ(csv["name"], "people_2024-01-31.csv");
  EXPECT_EQ(csv["mime"], "text/csv");
  EXPECT_EQ(csv["notes"], Json::array());
  EXPECT_TRUE(xlsx::decode_base64_lenient(csv["b64"].get<std::string>()).value().starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(get("type=csv&from=%2B5&to=x")["ok"], true);  // "+5" reads, "x" falls back to 65535
  EXPECT_EQ(get("type=pdf"), (Json{{"ok", false}, {"msg", "匯出檔案類型無效"}}));
  EXPECT_EQ(get("type=csv&from=10&to=9")["msg"], "匯出範圍要在 1 到 65535 之間，起始不能大於結束");
  // The clock is set through a free function and not through the fixture, so it is put back here
  // for the tests that follow.
  platform::set_wall_clock_for_tests({});

  // Six exports were asked for and four are recorded: the unknown type and the reversed range
  // leave no row. A directory export is recorded with the full range.
  EXPECT_EQ(audit_rows(db), (std::vector<std::vector<std::string>>{
                                {"1-65535", "directory_csv 0"}, {"1-65535", "directory 0"}, {"1-65535", "csv"}, {"5-65535", "csv"}}));
  ApiCaller no_people(t.path());
  no_people.permissions = {"access"};
  EXPECT_EQ(no_people.get(api::export_people_file, "/api/people/export?type=csv").status, "403 Forbidden");
}

}  // namespace

namespace {

TEST_F(PeopleFormatRoutes, ConvertTakesTheFileAsBase64AndNamesItsKind) {
  const ApiCaller caller(t.path());
  const auto convert = [&](const std::string& target, const std::string& body) {
    return Json::parse(caller.post(api::convert_people_file, target, body).body);
  };
  // The converted text quotes each cell and joins the rows with CRLF, though the input had a bare
  // LF and no quotes.
  EXPECT_EQ(convert("/api/people/import/convert?name=a.csv", xlsx::base64_encode("user_no,name\n1,王")),
            (Json{{"csv", "\"user_no\",\"name\"\r\n\"1\",\"王\""}, {"formatted", false}, {"notes", Json::array()}, {"ok", true}}));
  EXPECT_EQ(convert("/api/people/import/convert?name=a.csv", "*"), (Json{{"ok", false}, {"msg", "檔案內容編碼無效"}}));
  EXPECT_EQ(convert("/api/people/import/convert", xlsx::base64_encode("")), (Json{{"ok", false}, {"msg", "檔案沒有資料"}}));
  ApiCaller no_people(t.path());
  no_people.permissions = {"access"};
  const auto reply = no_people.post(api::convert_people_file, "/api/people/import/convert?name=a.csv", "");
  EXPECT_EQ(reply.status, "403 Forbidden");
  EXPECT_EQ(Json::parse(reply.body)["msg"], "需要人員權限");
}

}  // namespace
