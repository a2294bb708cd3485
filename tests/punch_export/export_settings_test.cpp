// Reading, writing and validating the punch export settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "punch_export/export_settings_json.h"
#include "punch_export/export_settings_rules.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using namespace punch_export;

// Each expected value is the factory settings with only the named members changed, so the
// comparison also shows that members left out keep their factory values. Reading checks shape and
// number range only; whether the values make sense is left to validate_export_settings.
TEST(ExportSettingsReader, ReadsWhatTheRulesAllowAndTakesTheRestFromTheFactory) {
  ExportSettings separator4 = factory_export_settings();
  separator4.separator = 4;
  ExportSettings three = factory_export_settings();
  // An array is read by position in record order, so [9,3,2] sets the date format, time format and
  // separator, and the rest comes from the factory.
  three.date_format = 9, three.time_format = 3, three.separator = 2;
  ExportSettings duty_a = factory_export_settings();
  // Unknown members inside shift are skipped with all they contain, while at the top level an
  // unknown member is refused.
  duty_a.shift.duty_on = "A";
  ExportSettings bom = factory_export_settings();
  // A variant may also be written as an object with the variant's name as its one member and null
  // as the value.
  bom.encoding = TextEncoding::utf8_bom;
  ExportSettings wide = factory_export_settings();
  // Neither 200 nor 40 passes the rules, but both fit the number type, so the reader takes them.
  wide.separator = 200, wide.order = {40};
  ExportSettings zones = factory_export_settings();
  // The end 1440 is likewise read here and refused later by the rules.
  zones.zones[0] = {0, 1440};
  ExportSettings lists = factory_export_settings();
  // Lists are taken as they stand: duplicates are kept, and an empty list replaces the factory's
  // list.
  lists.departments = {"研發部", "研發部"}, lists.devices = {}, lists.order = {};
  struct Case {
    const char* text;
    ExportSettings expected;
  } cases[] = {
      {"{}", factory_export_settings()},
      {"[]", factory_export_settings()},
      {" {\"separator\":4} \n", separator4},
      {"[9,3,2]", three},
      {R"({"shift":{"duty_on":"A","lunch":[1,{"x":null}]}})", duty_a},
      {R"({"encoding":{"utf8_bom":null}})", bom},
      {R"({"separator":200,"order":[40]})", wide},
      {R"({"zones":[[0,1440],[660,780],[1020,1080],[1260,1320],[1250,1410],[1250,1410]]})", zones},
      {R"({"departments":["研發部","研發部"],"devices":[],"order":[]})", lists},
  };
  for (const auto& c : cases) {
    auto read = read_export_settings(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

// The refusal names the path to the member, such as order[1], and what was found there. Numbers
// must fit their type: 256 is too large for an order entry and 70000 for a node, and 1.0 is not
// accepted for an integer. Null does not stand for a default, and a repeated member is refused
// even when both values agree.
TEST(ExportSettingsReader, RefusesEveryOtherShapeAndNamesWhatAndWhere) {
  struct Case {
    const char* text;
    const char* names;  // a part the refusal must hold
  } cases[] = {
      {"", "end of input"},
      {"null", "invalid type: null"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"({"colour":1})", "unknown field `colour`"},
      {R"({"date_format":3,"date_format":3})", "duplicate member name"},
      {R"({"date_format":300})", "date_format: invalid value: integer `300`"},
      {R"({"separator":-1})", "separator: invalid value: integer `-1`"},
      {R"({"separator":1.0})", "separator: invalid type: floating point `1.0`"},
      {R"({"separator":"1"})", "separator: invalid type: string"},
      {R"({"mobile_node":70000})", "mobile_node: invalid value: integer `70000`"},
      {R"({"roc_calendar":1})", "roc_calendar: invalid type: integer `1`"},
      {R"({"leading":null})", "leading: invalid type: null"},
      {R"({"shift":{"duty_on":null}})", "shift.duty_on: invalid type: null"},
      {R"({"encoding":"UTF8"})", "unknown variant `UTF8`, expected one of `ansi`, `utf8`, `utf8_bom`"},
      {R"({"encoding":"utf-8"})", "unknown variant `utf-8`"},
      {R"({"encoding":{"utf8":null,"ansi":null}})", "encoding: invalid type: object"},
      {R"({"encoding":{"utf8":1}})", "encoding.utf8: invalid type: integer `1`, expected null"},
      {R"({"card_format":2})", "card_format: invalid type: integer `2`"},
      {R"({"zones":[[0,1]]})", "zones: invalid length 1, expected an array of 6"},
      {R"({"zones":[[0,1,2],[0,1],[0,1],[0,1],[0,1],[0,1]]})", "zones[0]: invalid length 3"},
      {R"({"user_strings":["a"]})", "user_strings: invalid length 1"},
      {R"({"order":[0,256]})", "order[1]: invalid value: integer `256`"},
      {"[3,1,1,false,\"utf8\",false,2,\"wg34\",{},[[360,420],[660,780],[1020,1080],[1260,1320],[1250,1410],"
       "[1250,1410]],\"7123456\",false,false,false,[\"\",\"\",\"\",\"\",\"\"],\"\",\"\",\"\",[],[],[],\"\",false,\"\","
       "true,900,true,901,0]",
       "invalid length 29, expected at most 28"},
  };
  for (const auto& c : cases) {
    auto read = read_export_settings(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only a part is looked for, so that the rest of the wording can change without breaking the
    // table.
    EXPECT_NE(read.error().text.find(c.names), std::string::npos) << c.text << " -> " << read.error().text;
  }
}

TEST(ExportSettingsReader, PlacesARefusalAtItsLineAndColumn) {
  auto read = read_export_settings("{\n  \"separator\": 1,\n  \"colour\": 2\n}");
  ASSERT_FALSE(read);
  // Line and column count from 1. The third line starts with two blanks, so column 3 is the
  // opening quote of the unknown member's name.
  EXPECT_NE(read.error().text.find("at line 3 column 3"), std::string::npos) << read.error().text;
  auto saved = read_saved_settings("{\"software\":{\n\"shift\":{},\n\"zones\":[[1,2],[1,2],[1,2],[1,2],[1,2],[1,\"x\"]]}}");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text.find("software.zones[5][1]: invalid type: string \"x\""), std::string::npos) << saved.error().text;
  // In the third line the name and colon take 8 characters, the outer bracket 1 and five pairs
  // with their commas 30. The sixth pair opens at column 40, which puts the quote of "x" at 43.
  EXPECT_NE(saved.error().text.find("at line 3 column 43"), std::string::npos) << saved.error().text;
}

// The whole document follows the same reading rules as the software part: members by name or by
// position, and defaults for the rest.
TEST(SavedSettingsReader, ReadsTheDocumentWithItsDefaults) {
  SavedSettings excel = default_saved_settings();
  excel.format = ExportFormat::excel;
  SavedSettings modes = default_saved_settings();
  // An interval of 0 and the time 24:00 are read without complaint; only validate_auto_export
  // refuses them.
  modes.auto_export.interval_minutes = 0;
  modes.auto_export.daily_time = "24:00";
  struct Case {
    const char* text;
    SavedSettings expected;
  } cases[] = {
      {"{}", default_saved_settings()},
      {R"({"format":"excel"})", excel},
      {R"(["excel"])", excel},
      {R"({"format":{"excel":null}})", excel},
      {R"({"auto":{"interval_minutes":0,"daily_time":"24:00"}})", modes},
  };
  for (const auto& c : cases) {
    auto read = read_saved_settings(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text;
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  // Variant names are case-sensitive and unknown members are refused at both levels. The record
  // has three members, so a fourth array element is too many, and a second document after the
  // first is refused as well.
  for (const char* refused : {R"({"format":"Excel"})", R"({"auto":{"mode":"daily"}})", R"({"formats":"excel"})",
                              R"({"auto":{"interval_minutes":70000}})", R"(["excel",{},{},1])", "{} {}", "", "null"}) {
    EXPECT_FALSE(read_saved_settings(refused)) << refused;
  }
}

// Values that differ from the defaults are set in several places, because a member that the writer
// forgot would otherwise come back as its default and go unnoticed.
TEST(SavedSettingsWriter, WritesEveryMemberInRecordOrderAndReadsBackTheSame) {
  SavedSettings s = default_saved_settings();
  s.format = ExportFormat::excel;
  s.software.encoding = TextEncoding::ansi;
  s.software.card_format = CardFormat::aba8;
  // A quote and a backslash have to be escaped by the writer, and the Chinese character must come
  // through intact.
  s.software.user_strings[4] = "尾\"\\";
  s.software.devices = {"10.0.0.5:1621@1"};
  // The order is deliberately not ascending, so sorting it on the way would be noticed.
  s.software.order = {21, 4};
  s.software.shift.day_return = "9";
  s.auto_export.dir = "/srv/punches";
  s.auto_export.daily = true;
  const std::string text = write_saved_settings(s);
  EXPECT_TRUE(text.starts_with(R"({"format":"excel","software":{"date_format":3,"time_format":1,"separator":1,)")) << text;
  EXPECT_NE(text.find(R"("shift":{"duty_on":"1","duty_off":"2","overtime_on":"5")"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("auto":{"dir":"/srv/punches","realtime":false,"daily":true,"daily_time":"00:10",)"
                             R"("interval":false,"interval_minutes":10}})"))
      << text;
  auto back = read_saved_settings(text);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, s);

  // The answer form sorts the members by name.
  const std::string answer = base::json::dump(export_settings_to_json(s.software));
  // Sorting puts card_format ahead of date_format, unlike the stored text. The reader goes by
  // name, so it accepts both forms and the answer can be sent back as settings.
  EXPECT_TRUE(answer.starts_with(R"({"card_format":"aba8","correction_node":901,"date_format":3,)")) << answer;
  auto from_answer = read_export_settings(answer);
  ASSERT_TRUE(from_answer) << from_answer.error().text;
  EXPECT_EQ(*from_answer, s.software);
}

// This form is sorted by name, while the status kept in the database has record order. The empty
// lists must appear as [] and not as null or be left out, so that a reader can loop over them
// without a check.
TEST(AutoExportStatusJson, ListsEveryMemberByNameWithEmptyListsAsArrays) {
  AutoExportStatus st;
  st.status = "failed";
  st.last_rows = 120;
  EXPECT_EQ(base::json::dump(auto_export_status_json(st)),
            R"({"detail":"","last_daily_date":"","last_files":[],"last_interval_at":"","last_ok_at":"","last_rows":120,)"
            R"("last_run_at":"","last_trigger":"","pending_days":[],"status":"failed"})");
}

// Most limits are tested on both sides, so a shifted comparison shows up. A segment may end before
// it starts, as (1439, 0) does, but its minutes stop at 1439. Name checks trim first, which is how
// " .. " is recognised as the parent folder. U+0085 is a control character of two bytes in UTF-8,
// so names have to be examined by character and not by byte.
TEST(ExportSettingsRules, EachRuleRefusesJustPastItsEdge) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to a plain function pointer. Each changes factory settings
    // in one place, so a refusal can only come from that change.
    void (*change)(ExportSettings&);
    const char* refusal;  // empty: passes
  } cases[] = {
      {"date layout 20", [](ExportSettings& s) { s.date_format = 20; }, ""},
      {"date layout 21", [](ExportSettings& s) { s.date_format = 21; }, "日期格式無效"},
      {"time layout 4", [](ExportSettings& s) { s.time_format = 4; }, ""},
      {"time layout 5", [](ExportSettings& s) { s.time_format = 5; }, "時間格式無效"},
      {"separator 13", [](ExportSettings& s) { s.separator = 13; }, "插入間隔無效"},
      {"node digits 0", [](ExportSettings& s) { s.node_digits = 0; }, "門號位數要是 1～4"},
      {"node digits 5", [](ExportSettings& s) { s.node_digits = 5; }, "門號位數要是 1～4"},
      {"node digits 4", [](ExportSettings& s) { s.node_digits = 4; }, ""},
      {"order of 11", [](ExportSettings& s) { s.order.assign(11, 0); }, "排列順序無效（最多 10 格，欄位編號 0～28）"},
      {"order with 29", [](ExportSettings& s) { s.order = {29}; }, "排列順序無效（最多 10 格，欄位編號 0～28）"},
      {"empty order, repeated ids", [](ExportSettings& s) { s.order = {}; }, ""},
      {"week table of 7 CJK", [](ExportSettings& s) { s.week_table = "日一二三四五六"; }, ""},
      {"week table of 6", [](ExportSettings& s) { s.week_table = "712345"; }, "星期表要剛好 7 個字（週日～週六）"},
      {"segment (1439, 0)", [](ExportSettings& s) { s.zones[3] = {1439, 0}; }, ""},
      {"segment (0, 1440)", [](ExportSettings& s) { s.zones[3] = {0, 1440}; }, "區段時間無效"},
      {"fixed name ' .. '", [](ExportSettings& s) { s.fixed_file_name = " .. "; },
       "檔名不可含 \\ / : * ? \" < > |，也不可為 . 或 .."},
      {"fixed name with colon", [](ExportSettings& s) { s.fixed_file_name = "a:b.txt"; }, "檔名不可含"},
      {"prefix with slash", [](ExportSettings& s) { s.file_prefix = "a/"; }, "檔名不可含"},
      {"prefix with U+0085", [](ExportSettings& s) { s.file_prefix = "a\xC2\x85"; }, "檔名不可含"},
      {"ordinary fixed name", [](ExportSettings& s) { s.fixed_file_name = "PUNCH.TXT"; }, ""},
      {"mobile node 0", [](ExportSettings& s) { s.mobile_node = 0; }, "虛擬門號要是 1～9999"},
      {"correction node 10000", [](ExportSettings& s) { s.correction_node = 10000; }, "虛擬門號要是 1～9999"},
      {"mobile node 9999", [](ExportSettings& s) { s.mobile_node = 9999; }, ""},
      {"custom text of 64", [](ExportSettings& s) { s.user_strings[2] = std::string(64, 'a'); }, ""},
      {"custom text of 65 CJK", [](ExportSettings& s) {
         for (int i = 0; i < 65; ++i) s.user_strings[4] += "字";
       }, "自訂字串最多 64 個字"},
      {"symbol of 65", [](ExportSettings& s) { s.symbol = std::string(65, '\''); }, "自訂字串最多 64 個字"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    ExportSettings s = factory_export_settings();
    c.change(s);
    auto valid = validate_export_settings(s);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(valid) << c.what << ": " << valid.error().text;
    } else {
      ASSERT_FALSE(valid) << c.what;
      // Some expected refusals are only the beginning of the message, so the start is compared and
      // not the whole text.
      EXPECT_TRUE(valid.error().text.starts_with(c.refusal)) << c.what << ": " << valid.error().text;
    }
  }
}

// The folder may stay empty only while all modes are off. A missing folder is reported before the
// clash of realtime and interval, as the third case shows. Folder, time and interval are checked
// even for a mode that is off, so turning it on later does not bring up an old bad value.
TEST(AutoExportRules, ModesNeedAFolderAndTheTimesHoldEvenWhenOff) {
  struct Case {
    const char* what;
    AutoExportSettings a;
    const char* refusal;
  } cases[] = {
      {"all off", {}, ""},
      {"daily without folder", {.daily = true}, "啟用自動轉存前，請先填寫轉存資料夾路徑"},
      {"realtime and interval without folder", {.realtime = true, .interval = true}, "啟用自動轉存前，請先填寫轉存資料夾路徑"},
      {"realtime and interval", {.dir = "/srv/out", .realtime = true, .interval = true},
       "「即時轉存」與「每隔幾分鐘自動轉存」請二選一"},
      {"daily and interval", {.dir = "/srv/out", .daily = true, .interval = true}, ""},
      {"relative folder while off", {.dir = "out"}, "轉存路徑必須是絕對路徑，例如 D:\\701_Output 或 \\\\主機\\共用資料夾"},
      {"folder of 401", {.dir = "/" + std::string(400, 'a')}, "轉存路徑最多 400 個字"},
      {"control character", {.dir = "/srv/\tout"}, "轉存路徑不可包含控制字元"},
      {"24:00 while off", {.daily_time = "24:00"}, "定時轉存時間格式須為 HH:MM（例如 00:10）"},
      {"0:10 while off", {.daily_time = "0:10"}, "定時轉存時間格式須為 HH:MM（例如 00:10）"},
      {"23:59", {.daily_time = "23:59"}, ""},
      {"0 minutes", {.interval_minutes = 0}, "自動轉存間隔須介於 1 到 1440 分鐘"},
      {"1441 minutes", {.interval_minutes = 1441}, "自動轉存間隔須介於 1 到 1440 分鐘"},
      {"1440 minutes", {.interval_minutes = 1440}, ""},
  };
  for (const auto& c : cases) {
    auto valid = validate_auto_export(c.a);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(valid) << c.what << ": " << valid.error().text;
    } else {
      ASSERT_FALSE(valid) << c.what;
      EXPECT_EQ(valid.error().text, c.refusal) << c.what;
    }
  }
}

TEST(ExportFolder, TrimsTheTextAndRefusesAnExistingFileAndASaveAFolderBelowOne) {
  testing_support::TempDir dir;
  const std::string file = dir.file("punches.txt");
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // The trimmed text is returned and is what callers should go on with.
  EXPECT_EQ(check_export_folder("  " + dir.path().string() + " ").value(), dir.path().string());
  // A folder that does not exist yet passes, and the check returns its path unchanged.
  EXPECT_EQ(check_export_folder(dir.file("not-yet")).value(), dir.file("not-yet"));
  EXPECT_EQ(check_export_folder(file).error().text, "此路徑是檔案，請指定資料夾");
  // A folder below a file could never be made: a save names the file, however deep the folder.
  EXPECT_EQ(check_export_folder_to_save(dir.file("not-yet/deeper")).value(), dir.file("not-yet/deeper"));
  for (const std::string& below : {file + "/out", file + "/out/daily"}) {
    auto refused = check_export_folder_to_save(below);
    ASSERT_FALSE(refused) << below;
    // The message names the file that is in the way. For out/daily that is two levels up, so the
    // search climbs past missing folders until it meets something that exists.
    EXPECT_EQ(refused.error().text, "此路徑的上層「" + file + "」是檔案，請指定資料夾") << below;
  }
  EXPECT_EQ(check_export_folder_path("   ").error().text, "請填寫轉存資料夾路徑");
  // 400 characters in all, most of them CJK: counted as characters, not bytes.
  std::string long_path = "/";
  for (int i = 0; i < 399; ++i) long_path += "資";
  // One slash and 399 characters make 400, the most allowed, though they take 1198 bytes in UTF-8.
  EXPECT_TRUE(check_export_folder_path(long_path));
}

// The result has three outcomes: settings, nullopt when nothing usable is stored, and an error
// when the database itself fails. Callers can thus treat a broken document like a first start
// without hiding a database fault.
TEST(LoadPunchExportSettings, TreatsAnUnusableDocumentAsNone) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  // Writes the row directly and so gets past the checks of a normal save. The same key is replaced
  // on each call.
  auto store = [&](const char* value) {
    ASSERT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('punch_export_settings_v1',?1) "
                        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                        value));
  };
  EXPECT_EQ(load_punch_export_settings(*db).value(), std::nullopt);
  store("{}");
  EXPECT_EQ(load_punch_export_settings(*db).value(), default_saved_settings());
  // This parses, but 13 is just past the last separator that the rules allow. Loading therefore
  // applies the rules as well as the reader.
  store(R"({"software":{"separator":13}})");
  EXPECT_EQ(load_punch_export_settings(*db).value(), std::nullopt);
  // Here the automatic part breaks a rule, as daily is on without a folder. That makes the whole
  // document unusable, not just its auto part.
  store(R"({"auto":{"daily":true}})");
  EXPECT_EQ(load_punch_export_settings(*db).value(), std::nullopt);
  store("not json");
  EXPECT_EQ(load_punch_export_settings(*db).value(), std::nullopt);
  store(R"({"format":"excel"})");
  EXPECT_EQ(load_punch_export_settings(*db).value()->format, ExportFormat::excel);

  // Without the table the query itself fails, which must come back as an error and not as nullopt.
  ASSERT_TRUE(db->exec("DROP TABLE app_settings"));
  auto failed = load_punch_export_settings(*db);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("無法讀取匯出設定：")) << failed.error().text;
}

}  // namespace
