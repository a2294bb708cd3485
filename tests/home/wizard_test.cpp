// The setup wizard's routes: the saved progress and its checks, the company step with the
// attendance day change, and the detection of the older software's install folders.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/home_routes.h"
#include "home/wizard.h"
#include "platform/program_folders.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ApiCaller;
using testing_support::form_encode;

// Requests go through ApiCaller, which is given the file's path, while db is the test's own
// connection to the same file. The tests use db to plant settings and to look at what a route
// really stored, apart from what it answered.
class WizardRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = schema::open_db(temp.path());
    ASSERT_TRUE(d);
    db = std::move(*d);
  }
  // "(none)" stands for a missing row, a NULL value and a failed query alike, so an empty stored
  // text can still be told apart from no text.
  std::string stored(std::string_view key) {
    auto v = db.query_text("SELECT value FROM app_settings WHERE key=?1", key);
    return v && *v ? **v : std::string("(none)");
  }
  std::int64_t audits(std::string_view action) {
    return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action=?1", action)->value_or(0);
  }
  // Both fields are form-encoded, so spaces, control characters and Chinese text reach the route
  // as the test wrote them.
  testing_support::ApiReply company(const std::string& name, const std::string& cutoff) {
    return api.post(api::save_wizard_company, "/api/setup-wizard/company",
                    "company_name=" + form_encode(name) + "&attendance_day_cutoff=" + form_encode(cutoff));
  }

  testing_support::TempDb temp;
  db::Db db;
  // Must stay declared after temp, whose path it takes: members are initialised in the order of
  // declaration.
  ApiCaller api{temp.path()};
};

TEST_F(WizardRoutes, ProgressOfANewAndOfAnEarlierDatabase) {
  constexpr std::string_view kFresh = R"({"completed":false,"step":1,"data":{}})";
  EXPECT_EQ(api.get(api::read_wizard_progress, "/api/setup-wizard/state").body, kFresh);
  // Every open seeds the key again, so its absence shows on an open connection only.
  ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key='setup_wizard_state_v1'"));
  EXPECT_EQ(home::wizard_state_json(*home::setup_wizard_state(db)), kFresh);

  // A file that held people before this program first opened it was set up already.
  testing_support::TempDb earlier;
  // Plain SQLite creates the file, so a users table is already there when the program's own schema
  // code opens it for the first time.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(earlier.path().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE users(user_no INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  // The users table has no rows; its presence before that first open is enough to report the
  // wizard completed at step 3.
  EXPECT_EQ(ApiCaller(earlier.path()).get(api::read_wizard_progress, "/api/setup-wizard/state").body,
            R"({"completed":true,"step":3,"data":{}})");
}

TEST_F(WizardRoutes, RefusedProgressStoresNothing) {
  const std::string before = stored("setup_wizard_state_v1");
  // The padding is 16365 characters, so the data object is exactly 16384 bytes with it and 16385
  // with the one extra "x" of the refused case.
  const std::string padding(16384 - 19, 'x');  // {"csv_filename":"…"} adds 19 bytes
  struct Case {
    std::string body;
    std::string_view msg;
  } cases[] = {
      {R"({"completed":false,"step":0,"data":{}})", "設定步驟必須介於 1 到 3"},
      {R"({"completed":false,"step":4,"data":{}})", "設定步驟必須介於 1 到 3"},
      {R"({"completed":true,"step":2,"data":{}})", "完成設定前請先到最後一步"},
      {R"({"completed":false,"step":1,"data":{"password":"x"}})", "設定進度含有不支援或敏感欄位；只接受精靈設定項目"},
      {R"({"completed":false,"step":1,"data":{"card_machine_ip":5}})",
       "設定進度含有不支援或敏感欄位；只接受精靈設定項目"},
      {R"({"completed":false,"step":1,"data":[]})", "設定內容格式無效"},
      {R"({"completed":false,"step":1,"data":{"csv_filename":")" + padding + "x\"}}", "設定內容超過 16 KB"},
      {R"({"completed":false,"step":1,"data":{},"extra":1})", "設定資料格式無效"},
      {R"({"completed":false,"step":1})", "設定資料格式無效"},
      {R"({"completed":false,"step":1,"step":2,"data":{}})", "設定資料格式無效"},
      {R"({"completed":"no","step":1,"data":{}})", "設定資料格式無效"},
      {R"({"completed":false,"step":256,"data":{}})", "設定資料格式無效"},
      {R"({"completed":false,"step":1,"data":{}} x)", "設定資料格式無效"},
  };
  // Steps 0 and 4 get the range message, but 256 gets the general format message, as do a repeated
  // key, a missing or extra key and text after the object. A change in the order of the checks can
  // therefore change which message a body gets.
  for (const Case& c : cases) {
    const auto r = api.post(api::save_wizard_progress, "/api/setup-wizard/state", c.body);
    EXPECT_EQ(r.status, "400 Bad Request") << c.body.substr(0, 80);
    EXPECT_EQ(r.body, http::envelope(false, c.msg)) << c.body.substr(0, 80);
  }
  // Compared after the whole run, so a single refused body that wrote progress or an audit row
  // fails here.
  EXPECT_EQ(stored("setup_wizard_state_v1"), before);
  EXPECT_EQ(audits("setup_wizard_save"), 0);

  // The whole body is longer than 16384 bytes and still accepted: the limit measures the data
  // object, not the request.
  const std::string largest = R"({"completed":false,"step":2,"data":{"csv_filename":")" + padding + "\"}}";
  const auto ok = api.post(api::save_wizard_progress, "/api/setup-wizard/state", largest);
  EXPECT_EQ(ok.body, R"({"ok":true,"msg":"設定進度已儲存"})");
  EXPECT_EQ(stored("setup_wizard_state_v1"), largest);
}

TEST_F(WizardRoutes, FinishingAtTheLastStepIsStoredAndAudited) {
  const std::string body =
      R"({"completed":true,"step":3,"data":{"wizard_version":"2","import_done":"none","usage_scenario":"company"}})";
  // The data keys are sent with wizard_version first and read back in alphabetical order, so the
  // expected text below is not the body repeated.
  EXPECT_EQ(api.post(api::save_wizard_progress, "/api/setup-wizard/state", body).status, "200 OK");
  EXPECT_EQ(api.get(api::read_wizard_progress, "/api/setup-wizard/state").body,
            R"({"completed":true,"step":3,"data":{"import_done":"none","usage_scenario":"company","wizard_version":"2"}})");
  // The audit target names the step and the completion flag but none of the data fields.
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='setup_wizard_save'")->value_or(""),
            "step=3; completed=true");
}

TEST_F(WizardRoutes, CompanyNameRules) {
  // Each of these characters takes three bytes in UTF-8, so the accepted name is 300 bytes long:
  // the limit of 100 counts characters.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "字";
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {hundred, true}, {hundred + "字", false}, {"甲\t乙", false}, {"甲\xC2\x85乙", false},
      {"甲\x7F", false}, {"   ", false},       {"", false},
  };
  // Besides tab, the control characters tried are DEL (0x7F) and U+0085, which is the two bytes C2
  // 85 in UTF-8 and would slip past a check of single bytes below 0x20.
  for (const Case& c : cases) {
    const auto r = company(c.name, "04:30");
    EXPECT_EQ(r.status, c.ok ? "200 OK" : "400 Bad Request") << c.name;
    if (!c.ok) EXPECT_EQ(r.body, R"({"ok":false,"msg":"公司名稱需為 1 至 100 個字元，且不可含控制字元"})");
  }
  // The accepted name is the first case, so finding it here shows that no later refusal overwrote
  // it.
  EXPECT_EQ(stored("company_name"), hundred);

  // Outer spaces are trimmed from the name and "4:05" is stored padded as "04:05".
  EXPECT_EQ(company("  歐維科技  ", "4:05").body, R"({"ok":true,"msg":"公司資料與換日時間已保存"})");
  EXPECT_EQ(api.get(api::read_wizard_company, "/api/setup-wizard/company").body,
            R"({"attendance_day_cutoff":"04:05","company_name":"歐維科技","ok":true})");
  // The newest row is taken because the hundred-character name was saved earlier under the same
  // action. Its target holds the trimmed name but the cutoff as typed, "4:05".
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='setup_wizard_company_save' ORDER BY id DESC")
                ->value_or(""),
            "company_name=歐維科技; cutoff=4:05");
}

TEST_F(WizardRoutes, ARefusedDayChangeKeepsNameAndPolicy) {
  ASSERT_TRUE(db.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('attendance_leave_day_minutes','450'),"
                     "('attendance_warning_min_rest_minutes','700'),('attendance_warning_max_consecutive_days','5')"));
  ASSERT_EQ(company("舊名", "03:00").status, "200 OK");
  // The new name is valid by itself and 24:00 is one minute past the last allowed time, so the old
  // name staying shows that name and cutoff are saved together or not at all.
  const auto r = company("新名", "24:00");
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"換日時間請使用 00:00 至 23:59"})");
  EXPECT_EQ(stored("company_name"), "舊名");
  EXPECT_EQ(stored("attendance_day_cutoff"), "03:00");
  // The company step leaves the policy's other values as they were.
  EXPECT_EQ(stored("attendance_leave_day_minutes"), "450");
  EXPECT_EQ(stored("attendance_warning_min_rest_minutes"), "700");
  EXPECT_EQ(stored("attendance_warning_max_consecutive_days"), "5");
}

// Each save writes two settings. Whichever thread finishes last may win, but a mix such as 甲公司
// with 02:00 would mean that the two saves interleaved; the rounds repeat to give the threads more
// chances to overlap.
TEST_F(WizardRoutes, ConcurrentSavesKeepOneWholePair) {
  for (int round = 0; round < 4; ++round) {
    std::thread a([&] { EXPECT_EQ(company("甲公司", "01:00").status, "200 OK"); });
    std::thread b([&] { EXPECT_EQ(company("乙公司", "02:00").status, "200 OK"); });
    a.join();
    b.join();
    const std::string pair = stored("company_name") + "@" + stored("attendance_day_cutoff");
    EXPECT_TRUE(pair == "甲公司@01:00" || pair == "乙公司@02:00") << pair;
  }
}

class LegacyDetection : public ::testing::Test {
 protected:
  // Detection looks below a temporary folder instead of the machine's real program folders, so
  // software installed there cannot affect the result. The override outlives the fixture object,
  // hence the reset to an empty path in TearDown.
  void SetUp() override { platform::set_program_folders_root_for_tests(root.path()); }
  void TearDown() override { platform::set_program_folders_root_for_tests({}); }
  void folder(const std::string& relative) { std::filesystem::create_directories(root.path() / relative); }
  std::string detect() { return ApiCaller(temp.path()).get(api::detect_legacy_software, "/").body; }

  testing_support::TempDir root;
  testing_support::TempDb temp;
};

TEST_F(LegacyDetection, FirstFolderWinsAndFilesDoNotCount) {
  EXPECT_EQ(detect(), R"({"client_detected":false,"client_path":"","server_detected":false,"server_path":""})");

  folder("Program Files/701Server");
  EXPECT_EQ(detect(),
            R"({"client_detected":false,"client_path":"","server_detected":true,"server_path":"C:\\Program Files\\701Server"})");

  folder("Program Files (x86)");
  // The (x86) folder is looked at first; a plain file with the right name there is passed over and
  // the client is found in Program Files.
  std::ofstream(root.path() / "Program Files (x86)" / "701Client").put('x');  // a file in place of the folder
  folder("Program Files/701Client");
  EXPECT_NE(detect().find(R"("client_path":"C:\\Program Files\\701Client")"), std::string::npos);

  // The file has to go first, since a directory cannot be created under a name that a file holds.
  // Both client folders then exist and the (x86) one is reported.
  std::filesystem::remove(root.path() / "Program Files (x86)" / "701Client");
  folder("Program Files (x86)/701Client");
  EXPECT_NE(detect().find(R"("client_detected":true,"client_path":"C:\\Program Files (x86)\\701Client")"),
            std::string::npos);
}

}  // namespace
