// The punch export page's settings, status and folder routes over their handlers: who may change
// the export folder, what a save keeps and resets, the three sources of the shown settings, the
// folder test and the manual folder write with their answers and audit rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "support/nlohmann_json.h"

#include "api/punch_export_routes.h"
#include "base/json.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/user_registry.h"
#include "punches/changed_dates.h"
#include "punch_export/file_double.h"
#include "punch_export/punch_db.h"
#include "support/api_call.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ApiCaller;
using testing_support::ApiReply;

// Keeps a reply twice: parsed for looking up members, and raw because a parsed object sorts its
// keys and so loses the order the handler wrote them in.
struct Answer {
  std::string status;
  json body;
  std::string text;
};

// Requests go through call(), which opens an ApiCaller on the fixture's database path. Tests then
// read the outcome back through db, so a check covers what was stored as well as what was
// answered.
class PunchExportSettingsRoutes : public punch_export_test::PunchDb {
 protected:
  // The registry fixture and the test clock outlive a single test object. They are undone here
  // rather than at the end of a test body, because a failed ASSERT leaves the body early but still
  // reaches TearDown.
  void TearDown() override {
    platform::user_registry::use_fixture_for_tests(std::nullopt);
    platform::set_wall_clock_for_tests({});
  }

  // The given permissions replace whatever the caller starts with. The content type is checked
  // here, so refusals are held to JSON as well as successes.
  Answer call(api::Handler handler, const std::string& method, const std::string& target, const std::string& body,
              std::vector<std::string> permissions) {
    ApiCaller c(t.path());
    c.permissions = std::move(permissions);
    c.before_call = before_call;
    const ApiReply r = c.call(handler, method, target, body);
    EXPECT_EQ(r.content_type, "application/json") << target;
    // Parsing runs with exceptions off: a reply that is not JSON becomes a discarded value, and
    // the raw text is still there to look at.
    return Answer{r.status, json::parse(r.body, nullptr, false), r.body};
  }
  // The default holds both permissions because naming a new folder takes "system" on top of
  // "attendance". Tests of that limit pass "attendance" alone.
  Answer save(const std::string& body, std::vector<std::string> permissions = {"attendance", "system"}) {
    return call(api::save_punch_export_settings, "POST", "/api/punch-export/settings", body, std::move(permissions));
  }
  Answer shown(std::vector<std::string> permissions = {"attendance"}) {
    return call(api::read_punch_export_settings, "GET", "/api/punch-export/settings", "", std::move(permissions));
  }
  Answer status(std::vector<std::string> permissions = {"attendance"}) {
    return call(api::read_punch_export_status, "GET", "/api/punch-export/status", "", std::move(permissions));
  }
  // The target is a parameter because the folder may also arrive in the query string.
  Answer test_path(const std::string& body, std::vector<std::string> permissions = {"system"},
                   const std::string& target = "/api/punch-export/test-path") {
    return call(api::test_punch_export_folder, "POST", target, body, std::move(permissions));
  }
  Answer write_dir(const std::string& body, std::vector<std::string> permissions = {"attendance"}) {
    return call(api::write_punch_export_folder, "POST", "/api/punch-export/write-dir", body, std::move(permissions));
  }

  // An empty result means that no settings row exists, which is how the tests show that a refused
  // save wrote nothing.
  std::string stored() {
    return db.query_text("SELECT value FROM app_settings WHERE key='punch_export_settings_v1'")->value_or("");
  }
  json stored_status() {
    return json::parse(
        db.query_text("SELECT value FROM app_settings WHERE key='punch_export_auto_status_v1'")->value_or("{}"));
  }
  // Gives the path as a complete JSON string, quotes and escapes included, so it is spliced into a
  // body without quotes around it.
  std::string folder_json() const { return json(folder().string()).dump(); }
  // The fixture does not create this folder. Tests that find it on disk afterwards therefore show
  // that a route made it.
  fs::path folder() const { return out.path() / "out"; }
  // A count without a value gives -1, so a check for zero rows cannot pass by accident.
  std::int64_t audits(const char* action) {
    return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action=?1", action)->value_or(-1);
  }
  // Reads the counter under the mutex that guards it. Tests compare it with an earlier reading,
  // not with a fixed number, since its starting value is not theirs to choose.
  std::uint64_t generation() {
    auto& c = punches::changed_punch_dates();
    std::lock_guard lock(c.mu);
    return c.generation;
  }

  testing_support::TempDir out;
  // Empty unless a test sets it; from then on it runs before each later call in that test.
  std::function<void(api::RequestContext&)> before_call;
};

// Follows two saves in a row: the first names a layout and an automatic part, the second leaves
// both out, and the two parts are treated differently.
TEST_F(PunchExportSettingsRoutes, ASaveStoresTheDocumentKeepsTheStoredAutoPartAndWakesTheWorker) {
  const auto before = generation();
  Answer a = save(R"({"software":{"order":[0,1]},"auto":{"dir":)" + folder_json() + R"(,"daily":true}})");
  ASSERT_EQ(a.status, "200 OK") << a.body.dump();
  EXPECT_EQ(a.body["source"], "saved");
  EXPECT_EQ(a.body["settings"]["auto"]["daily"], true);
  // One successful save moves the generation by exactly one; a refused save leaves it alone, as
  // ARefusedSaveStoresNothing checks.
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(audits("punch_export_settings"), 1);
  // The audit outcome is the posted text itself, not the completed document that goes into the
  // store.
  EXPECT_EQ(db.query_text("SELECT outcome FROM auth_audit WHERE action='punch_export_settings'")->value_or(""),
            R"({"software":{"order":[0,1]},"auto":{"dir":)" + folder_json() + R"(,"daily":true}})");

  // Only the format: the layout goes back to the factory one, the automatic part stays.
  a = save(R"({"format":"excel"})", {"attendance"});
  ASSERT_EQ(a.status, "200 OK") << a.body.dump();
  EXPECT_EQ(a.body["settings"]["format"], "excel");
  // The first save's order of [0,1] is gone: a body without "software" means the factory layout,
  // not the previous one.
  EXPECT_EQ(a.body["settings"]["software"], a.body["factory"]);
  // The folder survives a save by an account without "system", because a body that does not
  // mention the folder does not change it.
  EXPECT_EQ(a.body["settings"]["auto"]["dir"], folder().string());
  EXPECT_EQ(a.body["settings"]["auto"]["daily"], true);
  // The stored document is filled out and keeps its own member order. Sorted keys would have put
  // "auto" ahead of "format".
  EXPECT_TRUE(stored().starts_with(R"({"format":"excel","software":{"date_format":3,)")) << stored();
}

TEST_F(PunchExportSettingsRoutes, TheFolderIsTheSystemAdministratorsAndBlanksAreNoChange) {
  const std::vector<std::string> attendance = {"attendance"};
  Answer a = save(R"({"auto":{"dir":)" + folder_json() + R"(,"daily":true}})", attendance);
  EXPECT_EQ(a.status, "400 Bad Request");
  EXPECT_EQ(a.body["msg"], "變更轉存路徑需要系統管理員權限");  // the folder test comes before the mode test
  // A blank folder does not count as a change, so the permission test lets it through. The save
  // then fails because a mode is switched on with no folder stored.
  a = save(R"({"auto":{"dir":"","daily":true}})", attendance);
  EXPECT_EQ(a.body["msg"], "請先由系統管理員設定轉存路徑");
  EXPECT_EQ(stored(), "");

  // Saved with the default permissions, this puts a folder in the store with no mode on, which the
  // next two saves are measured against.
  ASSERT_EQ(save(R"({"auto":{"dir":)" + folder_json() + "}}").status, "200 OK");
  // The blanks around the path are trimmed before it is compared. What remains equals the stored
  // folder, so "attendance" is enough to switch a mode on.
  a = save(R"({"auto":{"dir":")" + std::string("  ") + folder().string() + R"( ","realtime":true}})", attendance);
  ASSERT_EQ(a.status, "200 OK") << a.body.dump();
  EXPECT_EQ(a.body["settings"]["auto"]["dir"], folder().string());
  a = save(R"({"auto":{"dir":")" + (out.path() / "elsewhere").string() + R"(","realtime":true}})", attendance);
  EXPECT_EQ(a.body["msg"], "變更轉存路徑需要系統管理員權限");
}

TEST_F(PunchExportSettingsRoutes, ARefusedSaveStoresNothing) {
  // A plain file serves two cases: once as the export folder itself, and once as the parent of
  // one.
  std::ofstream(out.path() / "a-file") << "x";
  // The messages are compared as prefixes, because some refusals go on with details. The order
  // case lists 11 fields against a limit of 10, and "0:10" fails for lack of a two-digit hour.
  struct Case {
    std::string body, msg;
  } cases[] = {
      {"{", "匯出設定格式不對："},
      {R"({"format":"software","extra":1})", "匯出設定格式不對："},
      {R"({"software":{"order":[0,1,2,3,4,5,7,8,9,10,11]}})", "排列順序無效（最多 10 格，欄位編號 0～28）"},
      {R"({"auto":{"dir":"relative/out","daily":true}})", "轉存路徑必須是絕對路徑"},
      {R"({"auto":{"dir":)" + folder_json() + R"(,"realtime":true,"interval":true}})",
       "「即時轉存」與「每隔幾分鐘自動轉存」請二選一"},
      {R"({"auto":{"daily_time":"0:10"}})", "定時轉存時間格式須為 HH:MM（例如 00:10）"},
      {R"({"auto":{"dir":)" + json((out.path() / "a-file").string()).dump() + "}}", "此路徑是檔案，請指定資料夾"},
      {R"({"auto":{"dir":)" + json((out.path() / "a-file" / "out").string()).dump() + "}}", "此路徑的上層「"},
  };
  const auto before = generation();
  for (const auto& c : cases) {
    // Sent with both permissions, so the refusal comes from the content and not from the account.
    const Answer a = save(c.body);
    EXPECT_EQ(a.status, "400 Bad Request") << c.body;
    EXPECT_EQ(a.body["ok"], false);
    EXPECT_TRUE(a.body["msg"].get<std::string>().starts_with(c.msg)) << a.body.dump();
  }
  // Checked once after the loop: a single body that got through would leave a row, a higher
  // generation or an audit entry behind.
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(generation(), before);
  EXPECT_EQ(audits("punch_export_settings"), 0);
}

TEST_F(PunchExportSettingsRoutes, AllModesOffResetTheStatusAndAFailedResetStoresNothing) {
  // Seeds a failed run with an earlier success and one pending day, so the reset can be seen to
  // clear some members and keep others.
  const std::string failed =
      R"({"status":"failed","last_run_at":"2024-05-01 08:00:00","last_ok_at":"2024-04-30 08:00:00","detail":"x",)"
      R"("pending_days":["2024-05-01"]})";
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('punch_export_auto_status_v1',?1)", failed));
  ASSERT_EQ(save(R"({"auto":{"dir":)" + folder_json() + R"(,"daily":true}})").status, "200 OK");
  EXPECT_EQ(stored_status()["status"], "failed");  // a mode stays on: the status is the pass's

  // The folder stays but no mode is named, so all modes are off. The status turns idle and loses
  // its detail and pending days, while last_ok_at is kept as history.
  Answer a = save(R"({"auto":{"dir":)" + folder_json() + "}}");
  ASSERT_EQ(a.status, "200 OK");
  json st = stored_status();
  EXPECT_EQ(st["status"], "idle");
  EXPECT_EQ(st["detail"], "");
  EXPECT_EQ(st["pending_days"], json::array());
  EXPECT_EQ(st["last_ok_at"], "2024-04-30 08:00:00");
  EXPECT_EQ(a.body["auto_status"]["status"], "idle");

  const std::string kept = stored();
  // A TEMP trigger exists only on the connection that created it, so it has to be made through the
  // request's own ctx.db. Its WHEN clause spares the settings row, so just the status update
  // fails.
  before_call = [](api::RequestContext& ctx) {
    ASSERT_TRUE(ctx.db->exec(
        "CREATE TEMP TRIGGER no_status BEFORE UPDATE ON app_settings WHEN NEW.key='punch_export_auto_status_v1' "
        "BEGIN SELECT RAISE(ABORT,'disk is full'); END"));
  };
  a = save(R"({"format":"excel","auto":{"dir":""}})");
  EXPECT_EQ(a.status, "400 Bad Request");
  EXPECT_EQ(a.body["msg"], "無法儲存自動轉存狀態：disk is full");
  // The trigger does not block the settings row, so an unchanged document means that settings and
  // status are stored together or not at all.
  EXPECT_EQ(stored(), kept);
}

TEST_F(PunchExportSettingsRoutes, OnlyAttendanceReadsAndSavesTheSettings) {
  // "system" alone opens neither route, although it is the permission that a folder change asks
  // for.
  for (const Answer& a : {shown({"system"}), save("{}", {"system"})}) {
    EXPECT_EQ(a.status, "403 Forbidden");
    EXPECT_EQ(a.body["msg"], "需要考勤權限才能設定匯出刷卡紀錄");
  }
  EXPECT_EQ(stored(), "");
}

TEST_F(PunchExportSettingsRoutes, TheShownSettingsComeFromTheStoreTheOlderClientOrTheFactory) {
  Answer a = shown();
  ASSERT_EQ(a.status, "200 OK");
  EXPECT_EQ(a.body["source"], "default");
  EXPECT_EQ(a.body["settings"]["software"], a.body["factory"]);
  EXPECT_EQ(a.body["settings"]["format"], "software");
  EXPECT_EQ(a.body["options"]["skip_field"], 6);
  // The 29 fields carry the numbers 0 to 28, the same range that the refusal of a bad order names.
  EXPECT_EQ(a.body["options"]["fields"].size(), 29u);
  EXPECT_EQ(a.body["options"]["separators"][1], "逗號 ,");
  EXPECT_EQ(a.body["options"]["devices"], json::array());
  EXPECT_EQ(a.body["options"]["excel_header"][6], "來源");
  EXPECT_EQ(a.body["auto_status"]["status"], "idle");

  const std::string key = "Software\\SOYAL\\701Client\\Settings";
  // The current user's key says 17 while two other users' keys say 5 and 9, so the date format
  // shown below tells which one was read.
  json registry = {{"HKEY_CURRENT_USER", {{key, {{"YYMMDD", 17}, {"AttFixFilePath", 1}, {"AttFilePath", folder().string()}}}}},
                   {"HKEY_USERS", {{"S-1-5-21-1\\" + key, {{"YYMMDD", 5}}}, {"S-1-5-21-2\\" + key, {{"YYMMDD", 9}}}}}};
  platform::user_registry::use_fixture_for_tests(registry.dump());
  a = shown();
  EXPECT_EQ(a.body["source"], "701");
  EXPECT_EQ(a.body["settings"]["software"]["date_format"], 17);
  EXPECT_EQ(a.body["settings"]["auto"]["dir"], folder().string());
  // The older client's folder is taken over, but no automatic mode is switched on by it.
  EXPECT_EQ(a.body["settings"]["auto"]["daily"], false);

  // One overlong value of 70 characters makes the route give up the registry as a whole: the
  // source falls back to "default" instead of showing the remaining values.
  registry["HKEY_CURRENT_USER"][key]["ATT_USERSTR1"] = std::string(70, 'x');
  platform::user_registry::use_fixture_for_tests(registry.dump());
  EXPECT_EQ(shown().body["source"], "default");
  EXPECT_EQ(stored(), "");  // reading never stores

  save_settings(R"({"format":"excel"})");
  a = shown();
  EXPECT_EQ(a.body["source"], "saved");
  EXPECT_EQ(a.body["settings"]["format"], "excel");
}

TEST_F(PunchExportSettingsRoutes, TheStatusShowsTheModesAndTheLastRun) {
  Answer a = status({"system"});
  ASSERT_EQ(a.status, "200 OK");
  // Compared as exact text, which pins the sorted member order and the defaults shown when neither
  // settings nor a run are stored.
  EXPECT_EQ(a.text,
            R"({"daily":false,"daily_time":"00:10","detail":"","dir":"","enabled":false,"interval":false,)"
            R"("interval_minutes":10,"last_files":[],"last_ok_at":"","last_rows":0,"last_run_at":"","last_trigger":"",)"
            R"("ok":true,"pending_days":[],"realtime":false,"status":"idle"})");
  // A status row that cannot be parsed reads as idle instead of failing the request.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('punch_export_auto_status_v1','not json')"));
  save_settings(R"({"auto":{"dir":" )" + folder().string() + R"(","interval":true,"interval_minutes":5}})");
  a = status();
  EXPECT_EQ(a.body["status"], "idle");
  EXPECT_EQ(a.body["enabled"], true);
  // The status shows the folder as it is stored, leading blank included; trimming belongs to the
  // save route.
  EXPECT_EQ(a.body["dir"], " " + folder().string());
  EXPECT_EQ(a.body["interval_minutes"], 5);

  a = status({"people"});
  EXPECT_EQ(a.status, "403 Forbidden");
  EXPECT_EQ(a.body["msg"], "需要考勤或系統權限");
}

TEST_F(PunchExportSettingsRoutes, TheFolderTestProvesAFolderAndRefusesWhatCannotServe) {
  std::ofstream(out.path() / "a-file") << "x";
  // A folder that is not a string, such as 5, gets the same answer as a blank one.
  struct Case {
    std::string body, msg;
  } cases[] = {
      {R"({"dir":"   "})", "請填寫轉存資料夾路徑"},
      {R"({"dir":5})", "請填寫轉存資料夾路徑"},
      {R"({"dir":"backup\\out"})", "轉存路徑必須是絕對路徑"},
      {R"({"dir":)" + json((out.path() / "a-file").string()).dump() + "}", "此路徑是檔案，請指定資料夾"},
  };
  for (const auto& c : cases) {
    const Answer a = test_path(c.body);
    EXPECT_EQ(a.status, "400 Bad Request") << c.body;
    EXPECT_TRUE(a.body["msg"].get<std::string>().starts_with(c.msg)) << a.body.dump();
  }
  EXPECT_EQ(audits("punch_export_test_path"), 0);

  // The path is trimmed before use, and the audit target below holds the trimmed form.
  Answer a = test_path(R"({"dir":" )" + folder().string() + R"( "})");
  ASSERT_EQ(a.status, "200 OK") << a.body.dump();
  EXPECT_EQ(a.text, R"({"ok":true,"msg":"轉存資料夾可寫入；測試暫存檔已移除"})");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='punch_export_test_path'")->value_or(""),
            folder().string());
  // A form body, and the query when the body names no folder.
  EXPECT_EQ(test_path("dir=" + (out.path() / "form").string()).status, "200 OK");
  EXPECT_EQ(test_path("", {"system"}, "/api/punch-export/test-path?dir=" + (out.path() / "query").string()).status,
            "200 OK");
  // Neither folder existed before, so the route created both, one named in a form body and one in
  // the query.
  EXPECT_TRUE(fs::is_directory(out.path() / "form") && fs::is_directory(out.path() / "query"));

  a = test_path(R"({"dir":)" + folder_json() + "}", {"attendance"});
  EXPECT_EQ(a.status, "403 Forbidden");
  EXPECT_EQ(a.body["msg"], "變更轉存路徑需要系統管理員權限");

  // A file that carries the test file's name is never overwritten.
  const platform::WallTime when = std::chrono::sys_days(std::chrono::year(2201) / 1 / 1);
  platform::set_wall_clock_for_tests([when] { return when; });
  // Repeats the route's naming scheme of process id and nanoseconds. If the scheme changes there,
  // it must change here too, or the names no longer collide.
  const fs::path taken = folder() / (".orvi-punch-export-test-" + std::to_string(platform::current_process_id()) + "-" +
                                     std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        when.time_since_epoch()).count()) + ".tmp");
  // The folder is already there from the first successful test above.
  std::ofstream(taken) << "kept";
  a = test_path(R"({"dir":)" + folder_json() + "}");
  EXPECT_EQ(a.status, "400 Bad Request");
  EXPECT_TRUE(a.body["msg"].get<std::string>().starts_with("轉存資料夾無法寫入：")) << a.body.dump();
  // The route must not clean up a file that it did not create.
  EXPECT_TRUE(fs::exists(taken));
}

TEST_F(PunchExportSettingsRoutes, TheFolderWriteNeedsASavedFolderBeforeItReadsTheRequest) {
  // The body is unreadable, yet the answer is about the folder, which shows which check comes
  // first.
  Answer a = write_dir("not json");
  EXPECT_EQ(a.status, "400 Bad Request");
  EXPECT_EQ(a.body["msg"], "尚未設定轉存資料夾，請先在下方設定並儲存");
  a = write_dir(R"({"from":"2024-05-01","to":"2024-05-01","settings":{"order":[0]}})");
  EXPECT_EQ(a.body["msg"], "尚未設定轉存資料夾，請先在下方設定並儲存");

  save_settings(R"({"auto":{"dir":)" + folder_json() + "}}");
  // The cases follow the request through its checks: dates, format name in exact case, layout,
  // range, and at last a valid request that finds no punches.
  struct Case {
    std::string body, msg;
  } cases[] = {
      {"not json", "啟始日期要是 YYYY-MM-DD"},
      {R"({"from":"2024-05-01","to":"5/1"})", "終止日期要是 YYYY-MM-DD"},
      {R"({"from":"2024-05-01","to":"2024-05-01","format":"Excel"})", "匯出格式要是 software 或 excel"},
      {R"({"from":"2024-05-01","to":"2024-05-01","settings":{"bogus":1}})", "匯出設定格式不對："},
      {R"({"from":"2024-05-01","to":"2024-05-01","settings":{"date_format":21}})", "日期格式無效"},
      {R"({"from":"2024-05-02","to":"2024-05-01"})", "日期範圍要在 1～367 天內，且終止日不能早於啟始日"},
      {R"({"from":"2024-05-01","to":"2024-05-01"})", "這段期間沒有可匯出的刷卡紀錄"},
  };
  for (const auto& c : cases) {
    a = write_dir(c.body);
    EXPECT_EQ(a.status, "400 Bad Request") << c.body;
    EXPECT_TRUE(a.body["msg"].get<std::string>().starts_with(c.msg)) << a.body.dump();
  }
  // A refused request is not a run, and neither is one without punches, so no status row appears.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM app_settings WHERE key='punch_export_auto_status_v1'")->value_or(-1), 0);
  EXPECT_EQ(write_dir("{}", {"system"}).status, "403 Forbidden");
}

TEST_F(PunchExportSettingsRoutes, TheFolderWriteRecordsAManualRun) {
  add_person(1, "王小明", "A001");
  add_event({.event_time = "2024-05-01 08:30:15"});
  add_event({.event_time = "2024-05-02 08:30:15"});
  save_settings(R"({"software":{"order":[0,1]},"auto":{"dir":)" + folder_json() + "}}");
  // Blanks around a date are trimmed, while a blank format and a null "settings" mean the stored
  // ones.
  Answer a = write_dir(R"({"from":" 2024-05-01 ","to":"2024-05-02","format":"  ","settings":null})");
  ASSERT_EQ(a.status, "200 OK") << a.body.dump();
  EXPECT_TRUE(a.text.starts_with(R"({"auto_status":{"detail":"",)")) << a.text;
  // The closing brace ends auto_status, so the two searches check that count and dir come before
  // files in the outer object.
  EXPECT_LT(a.text.find(R"(},"count":2,"dir":)"), a.text.find(R"(,"files":[)")) << a.text;
  EXPECT_TRUE(a.text.ends_with(R"(","ok":true})")) << a.text;
  EXPECT_EQ(a.body["files"], json({"20240501.txt", "20240502.txt"}));
  EXPECT_EQ(a.body["count"], 2);
  EXPECT_EQ(a.body["msg"], "已寫入 2 個檔（共 2 列）至 " + folder().string());
  EXPECT_EQ(a.body["auto_status"]["last_trigger"], "manual");
  EXPECT_EQ(a.body["auto_status"]["status"], "ok");
  // Opened in binary so that the CRLF line end is compared as written. Order [0,1] gives the date
  // and then the time: 08:30:15 becomes 083015.
  std::ifstream in(folder() / "20240501.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "20240501,083015\r\n");
  auto audit = db.query_rows("SELECT target,outcome FROM auth_audit WHERE action='punch_export_write_dir'");
  ASSERT_TRUE(audit && audit->size() == 1);
  // One audit row covers the whole range, although two day files were written.
  EXPECT_EQ((*audit)[0][0].s, "2024-05-01~2024-05-02");
  EXPECT_EQ((*audit)[0][1].s, "2 列 2 檔");

  // The request's own layout and format, for this run only.
  a = write_dir(R"({"from":"2024-05-01","to":"2024-05-01","format":"excel","settings":{"order":[5]}})");
  ASSERT_EQ(a.status, "200 OK") << a.body.dump();
  // The excel format writes one file for the whole range, where the software format wrote one per
  // day.
  EXPECT_EQ(a.body["files"], json({"刷卡紀錄_20240501-20240501.csv"}));
  EXPECT_TRUE(stored().find(R"("order":[0,1])") != std::string::npos);

  punch_export_test::FileDouble disk;
  // Makes replacing this day's file fail. The request below names no format, so it uses the stored
  // one and aims at this very name.
  disk.lock_target("20240501.txt");
  a = write_dir(R"({"from":"2024-05-01","to":"2024-05-01"})");
  EXPECT_EQ(a.status, "400 Bad Request");
  EXPECT_TRUE(a.body["msg"].get<std::string>().starts_with("更新目標檔案 20240501.txt 失敗")) << a.body.dump();
  const json st = stored_status();
  EXPECT_EQ(st["status"], "failed");
  // A failed run changes the status but keeps the files and time of the last good one, here the
  // excel run before it.
  EXPECT_EQ(st["last_files"], json({"刷卡紀錄_20240501-20240501.csv"}));
  EXPECT_FALSE(st["last_ok_at"].get<std::string>().empty());
}

}  // namespace
