// Answers of single routes through the real router, as the first administrator (every permission,
// no linked employee): the own-attendance routes, the group delete without a group, the parameter
// read with a query, other methods in the branches family and the update check of a source on
// standby, and refusals the router answers as their rows say.
#include <gtest/gtest.h>

#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "signed_in_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"

namespace {

class RouteAnswers : public router_test::SignedInServer {
 protected:
  testing_support::HttpReply ask(const std::string& method, const std::string& target, const std::string& as) {
    if (method == "GET") return get(target, as);
    if (method == "POST") return post(target, "", as);
    return send(method + " " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n" + as + "\r\n");
  }
  std::int64_t count(const std::string& sql) { return schema::open_db(temp.path())->query_int(sql)->value_or(-1); }
};

TEST_F(RouteAnswers, EachRouteGivesTheAnswerItOwes) {
  constexpr const char* kNotLinked = R"({"ok":false,"msg":"此帳號尚未綁定員工"})";
  struct Case {
    const char* method;
    const char* target;
    const char* status;
    std::string body;
  };
  const Case cases[] = {
      // The own-attendance routes the attendance permission lists reach their handler, which says
      // the account has no employee; the leave balances are listed for employees only, so the gate
      // refuses them.
      {"GET", "/api/attendance/self", "403 Forbidden", kNotLinked},
      {"GET", "/api/attendance/self/month", "403 Forbidden", kNotLinked},
      {"GET", "/api/attendance/self/exceptions", "403 Forbidden", kNotLinked},
      {"GET", "/api/attendance/self/requests", "403 Forbidden", kNotLinked},
      {"GET", "/api/attendance/self/leave-balances", "403 Forbidden", R"({"ok":false,"msg":"需要管理者權限"})"},
      {"POST", "/api/auth/group/delete", "400 Bad Request", R"({"ok":false,"msg":"群組編號無效"})"},
      // Served with a query too; no card machine is set up.
      {"GET", "/api/params?x=1", "200 OK", R"({"ok":false,"msg":"未設定卡機"})"},
      {"GET", "/api/params", "200 OK", R"({"ok":false,"msg":"未設定卡機"})"},
      // The branches family answers every other method itself.
      {"PUT", "/api/branches/x", "404 Not Found", R"({"ok":false,"msg":"Not found"})"},
      {"DELETE", "/api/branches", "404 Not Found", R"({"ok":false,"msg":"Not found"})"},
      // Refusals handed back to the router go out as their rows say: these at 200 whatever their kind.
      {"GET", "/api/legacy/export/preview", "200 OK", R"({"ok":false,"msg":"請選擇進出紀錄的起訖日期與假日年度"})"},
      {"POST", "/api/update/settings", "200 OK", R"({"ok":false,"msg":"更新方式不正確"})"},
      {"GET", "/api/holiday/years", "200 OK", R"({"ok":false,"msg":"年份不正確"})"},
      {"POST", "/api/attendance/manager/review", "200 OK", R"({"ok":false,"msg":"申請編號無效"})"},
      // These at 400 whatever their kind, the database's own failures included.
      {"POST", "/api/setup-wizard/state", "400 Bad Request", R"({"ok":false,"msg":"設定資料格式無效"})"},
      {"GET", "/api/attendance/overtime?from=x", "400 Bad Request",
       R"({"ok":false,"msg":"自訂區間請同時填寫起訖日期"})"},
      // A job list's items without a job answer as a failed read, and for an id that no job can
      // have say so.
      {"GET", "/api/fingerprint/batch/items?id=7", "500 Internal Server Error",
       R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})"},
      {"GET", "/api/fingerprint/batch/items?id=seven", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
      {"GET", "/api/fingerprint/batch/items?id=-1", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
  };
  for (const Case& c : cases) {
    const auto reply = ask(c.method, c.target, headers());
    EXPECT_EQ(reply.status_line, std::string("HTTP/1.1 ") + c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
  }
  // Only the leave balances met the gate's refusal, and only the parameter read without a query
  // is recorded before its handler.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='permission_denied'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='request' AND target LIKE '/api/params%'"), 1);
  // A refused POST leaves through the common exit with its result row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='result' AND target='/api/update/settings' AND "
                  "outcome='not_completed'"),
            1);

  // Other methods in the branches family still meet the gate: a permission that does not open the
  // family is refused.
  const std::string payroll = account_with("pay", "payroll");
  EXPECT_EQ(ask("PUT", "/api/branches/x", payroll).status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(ask("PUT", "/api/branches/x", account_with("dev", "devices")).status_line, "HTTP/1.1 404 Not Found");
}

// A POST's result row says what its handler handed back, not what its body happens to hold: a
// folder preview whose people table is refused is not completed, though its punch table was read
// and says "ok":true inside it.
TEST_F(RouteAnswers, EachPostIsAuditedAsItsHandlerAnswered) {
  struct Case {
    const char* target;
    std::string body;
    const char* outcome;
  };
  const Case cases[] = {
      {"/api/legacy/folder/preview",
       "mode=skip&users_csv=user_no%2Cname%0D%0A99999%2C%E7%94%B2%0D%0A"
       "&punches_csv=date%2Cuser_no%2Ctime%0D%0A2024-01-05%2C8%2C08%3A00%0D%0A",
       "not_completed"},
      {"/api/legacy/folder/preview?again", "mode=skip&users_csv=&punches_csv=", "ok"},
      {"/api/update/settings?again", "mode=nonsense", "not_completed"},
  };
  for (const Case& c : cases) {
    const auto reply = post(c.target, c.body, headers());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << c.target;
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM auth_audit WHERE action='result' AND target='") + c.target +
                    "' AND outcome='" + c.outcome + "'"),
              1)
        << c.target << " " << reply.body;
  }
}

// The setup wizard's saves and folder test, and the confirmation after a legacy import, are served
// before the request audit: each writes its own row, and the router writes neither the row before
// the call nor the row after it.
TEST_F(RouteAnswers, WizardStepsAndTheLegacyConfirmationWriteOnlyTheirOwnRows) {
  const std::string folder = temp.dir().file("wizard-backups");
  struct Case {
    const char* target;
    std::string body;
    const char* status;
  };
  const Case cases[] = {
      {"/api/setup-wizard/state", R"({"completed":false,"step":2,"data":{}})", "200 OK"},
      {"/api/setup-wizard/state", "not json", "400 Bad Request"},
      {"/api/setup-wizard/company", "company_name=%20%E7%94%B2%E5%85%AC%E5%8F%B8%20&attendance_day_cutoff=04:00", "200 OK"},
      {"/api/setup-wizard/backup-test", "path=" + testing_support::form_encode(folder), "200 OK"},
      // No legacy import holds collection: refused, and nothing is recorded.
      {"/api/legacy/install/confirm-collection", "", "409 Conflict"},
  };
  for (const Case& c : cases) {
    const auto reply = post(c.target, c.body, headers());
    EXPECT_EQ(reply.status_line, std::string("HTTP/1.1 ") + c.status) << c.target << " " << reply.body;
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM auth_audit WHERE action IN ('request','result') AND target='") +
                    c.target + "'"),
              0)
        << c.target;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='setup_wizard_save' AND target='step=2; completed=false'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='setup_wizard_company_save' AND "
                  "target='company_name=甲公司; cutoff=04:00'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='setup_wizard_backup_path_test' AND target='" + folder + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action LIKE 'legacy_install_%'"), 0);
}

// The organisation routes' rows keep a refusal's double quotes, as their answers always have;
// every other route's turns them into apostrophes.
TEST_F(RouteAnswers, ARowSaysWhetherARefusalKeepsItsQuotes) {
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TRIGGER no_departments BEFORE INSERT ON hr_departments "
                       "BEGIN SELECT RAISE(ABORT, '部門 \"甲\" 已鎖定'); END;"
                       "CREATE TRIGGER no_settings BEFORE INSERT ON app_settings "
                       "BEGIN SELECT RAISE(ABORT, '設定 \"乙\" 已鎖定'); END;"));
  struct Case {
    const char* target;
    const char* body;
    const char* kept;     // the message as this row writes it
    const char* changed;  // as the other rule would have written it
  };
  const Case cases[] = {
      {"/api/hr/department/save", "name=x", R"(部門 \"甲\" 已鎖定)", "部門 '甲' 已鎖定"},
      {"/api/update/settings", "mode=auto&window=03:00", "設定 '乙' 已鎖定", R"(設定 \"乙\" 已鎖定)"},
  };
  for (const Case& c : cases) {
    const auto reply = post(c.target, c.body, headers());
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << c.target;
    EXPECT_TRUE(reply.body.starts_with(R"({"ok":false,"msg":")")) << reply.body;
    EXPECT_NE(reply.body.find(c.kept), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(c.changed), std::string::npos) << reply.body;
  }
}

TEST_F(RouteAnswers, AnUpdateCheckOfASourceOnStandbyAnswersSoAndKeepsTheStoredManifest) {
  testing_support::FakeCloud fake;
  testing_support::ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  cloud::State state;
  state.site_id = "site-1";
  state.secret = "secret-1";
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), state));
  ASSERT_TRUE(schema::open_db(temp.path())->run("INSERT INTO app_settings(key,value) VALUES('update_manifest','m')"));
  fake.script({200, R"({"ok":true,"standby":true})"});
  const auto reply = post("/api/update/check", "", headers());
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body, R"({"ok":true,"msg":"本機開發更新來源目前待命，發佈時會自動啟動。"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key='update_manifest' AND value='m'"), 1);
}

}  // namespace
