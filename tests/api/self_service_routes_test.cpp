// The self-service settings form with the approval flow, called as the route chain calls it.
#include <gtest/gtest.h>

#include "api/self_service_routes.h"
#include "attendance/attendance_fixture.h"
#include "support/api_call.h"

namespace {

using testing_support::ApiCaller;

// The keys the form writes.
constexpr const char* kFormKeys =
    "key IN ('approval_levels','approval_overdue_days','photos_enabled') OR key LIKE 'self_service_%'";

// Each test posts a form body as a signed-in account, then compares the reply with what the
// database holds: the form's setting rows and the audit trail. Checking all three shows a save
// that answers one thing and stores another.
class SelfServiceSave : public attendance_test::AttendanceDb {
 protected:
  // Acts as account 7, which is why the expected audit rows begin with 7. A new caller is built
  // for each call, so permissions given to one save do not carry over to the next.
  testing_support::ApiReply save(const std::string& body, std::vector<std::string> permissions = {"attendance"}) {
    ApiCaller caller(temp.path());
    caller.account = 7;
    caller.permissions = std::move(permissions);
    return caller.post(api::save_self_service_settings, "/api/self-service/save", body);
  }
  std::string read() { return ApiCaller(temp.path()).get(api::read_self_service_settings, "/api/self-service").body; }
  // group_concat gives NULL over no rows; COALESCE turns that into an empty string, so a test
  // expects "" when nothing was stored. The inner ORDER BY lists the rows by key.
  std::string settings() {
    return db.query_text("SELECT COALESCE(group_concat(key||'='||value,','),'') FROM (SELECT * FROM app_settings "
                         "WHERE " + std::string(kFormKeys) + " ORDER BY key)")
        ->value_or("?");
  }
  std::string audit() {
    return db.query_text("SELECT COALESCE(group_concat(actor_id||' '||action||' '||target||' '||outcome,'|'),'') FROM "
                         "(SELECT * FROM auth_audit ORDER BY id)")
        ->value_or("?");
  }
};

constexpr const char* kSaved = R"({"ok":true,"msg":"設定已儲存；立即生效"})";

TEST_F(SelfServiceSave, TheFlowAndTheSwitchesAreSavedAndReadBack) {
  // Nothing is stored yet, so these are the defaults. The view switch is still true in the last
  // read although the save never writes a row for it.
  EXPECT_EQ(read(),
            R"({"approval_levels":1,"approval_overdue_days":2,"card_qr":false,"correction":false,"leave":true,)"
            R"("log":true,"ok":true,"overtime":false,"photo_upload":false,"photos":false,"view":true})");
  // Only "1" turns a switch on here: log=true is stored as 0. The unknown field is ignored, and
  // switches absent from the body get no row.
  const auto r = save("approval_levels=2&approval_overdue_days=30&leave=0&overtime=1&log=true&other=1");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, kSaved);
  EXPECT_EQ(settings(),
            "approval_levels=2,approval_overdue_days=30,self_service_leave=0,self_service_log=0,self_service_overtime=1");
  // One save leaves two audit rows, the flow before the switches. The switches are listed in a
  // fixed order, not that of the body, where leave comes first.
  EXPECT_EQ(audit(),
            "7 approval_flow_save levels=2;overdue_days=30 ok|7 self_service_save log=0,leave=0,overtime=1 ok");
  EXPECT_EQ(read(),
            R"({"approval_levels":2,"approval_overdue_days":30,"card_qr":false,"correction":false,"leave":false,)"
            R"("log":false,"ok":true,"overtime":true,"photo_upload":false,"photos":false,"view":true})");
}

TEST_F(SelfServiceSave, TheFlowIsSavedOnlyWithBothFieldsReadable) {
  // A missing field, a leading space (%20) and 256 all make the flow unreadable. It is then left
  // out without an error while the leave switch is still saved.
  for (const char* body : {"approval_levels=2&leave=1", "approval_levels=2&approval_overdue_days=%207&leave=1",
                           "approval_levels=256&approval_overdue_days=7&leave=1"}) {
    const auto r = save(body);
    EXPECT_EQ(r.body, kSaved) << body;
    EXPECT_EQ(settings(), "self_service_leave=1") << body;
  }
  EXPECT_EQ(audit().find("approval_flow_save"), std::string::npos);
}

TEST_F(SelfServiceSave, ARefusedFlowStoresNothing) {
  // The second body is wrong in both fields and gets the message about levels, so levels are
  // checked before days. The leave field would show up as a row if the switches were stored
  // despite the refusal.
  for (const char* body : {"approval_levels=3&approval_overdue_days=7&leave=0",
                           "approval_levels=0&approval_overdue_days=99&leave=0"}) {
    const auto r = save(body);
    EXPECT_EQ(r.status, "400 Bad Request") << body;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"審核層級只能是一層或兩層"})") << body;
  }
  const auto r = save("approval_levels=2&approval_overdue_days=31&leave=0");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"逾期提醒天數需介於 1～30 天"})");
  EXPECT_EQ(settings(), "");
  EXPECT_EQ(audit(), "");
}

TEST_F(SelfServiceSave, EachFieldNeedsItsPermission) {
  // The photos switch needs people and the flow needs attendance. Holding system is enough for
  // log, photo_upload and card_qr, and people is enough for photo_upload. One field without its
  // permission refuses the whole body.
  struct Case {
    std::vector<std::string> permissions;
    const char* body;
    const char* refusal;  // nullptr: saved
  } cases[] = {
      {{"people"}, "log=1&photo_upload=1", "員工自助與審核需要考勤權限；這次沒有儲存任何設定"},
      {{"system"}, "photos=1&log=1", "人員照片的開關需要人員權限；這次沒有儲存任何設定"},
      {{"system"}, "approval_levels=2&approval_overdue_days=3", "員工自助與審核需要考勤權限；這次沒有儲存任何設定"},
      {{}, "log=1&photos=1", "人員照片的開關需要人員權限、員工自助與審核需要考勤權限；這次沒有儲存任何設定"},
      {{"system"}, "photo_upload=1&card_qr=1&log=1", nullptr},
      {{"people"}, "photos=1&photo_upload=0", nullptr},
  };
  for (const auto& c : cases) {
    // A denied save writes an audit row and the check below compares the whole trail, so the row
    // of the previous case has to go first.
    exec(std::string("DELETE FROM auth_audit; DELETE FROM app_settings WHERE ") + kFormKeys);
    const auto r = save(c.body, c.permissions);
    if (!c.refusal) {
      EXPECT_EQ(r.body, kSaved) << c.body;
      continue;
    }
    EXPECT_EQ(r.status, "403 Forbidden") << c.body;
    EXPECT_EQ(r.body, std::string(R"({"ok":false,"msg":")") + c.refusal + "\"}") << c.body;
    EXPECT_EQ(settings(), "") << c.body;
    // Missing permission is audited with the refusal text as the target, whereas a flow value out
    // of range leaves no row.
    EXPECT_EQ(audit(), std::string("7 self_service_save ") + c.refusal + " denied") << c.body;
  }
}

TEST_F(SelfServiceSave, AFailedSwitchWriteLeavesTheFlowAsItWas) {
  ASSERT_EQ(save("approval_levels=1&approval_overdue_days=5").body, kSaved);
  // The trigger blocks only the view row, so nothing stops the flow write itself. Finding 1 and 5
  // afterwards instead of 2 and 9 shows that the two parts are stored together or not at all.
  exec("DELETE FROM auth_audit;"
       "CREATE TRIGGER fail_switch BEFORE INSERT ON app_settings WHEN NEW.key='self_service_view' "
       "BEGIN SELECT RAISE(ABORT,'switch write failed'); END;");
  const auto r = save("approval_levels=2&approval_overdue_days=9&view=0");
  EXPECT_EQ(r.status, "400 Bad Request");
  EXPECT_NE(r.body.find("switch write failed"), std::string::npos) << r.body;
  EXPECT_EQ(settings(), "approval_levels=1,approval_overdue_days=5");
  EXPECT_EQ(audit(), "");
}

}  // namespace
