/*
 * Tests the saving and reading of people at two levels. PersonSave calls the handlers directly on
 * a seeded database: a test changes a few fields of a valid form, posts it and compares the
 * answer, and often the stored rows, with what is expected. Two threads at once check that
 * positions and cards stay unique. PeopleRoutesServed sends real requests through the router with
 * a session cookie and a CSRF token, which adds the route permissions and the audit rows around a
 * handler.
 */
#include "api/people_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "api/hr_routes.h"
#include "db/settings.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "people/form_helpers.h"
#include "people/people_fixture.h"
#include "router/router_fixture.h"

namespace {

using people_test::enc;
using people_test::parsed;
using people_test::said;

// Marks a field to be left out of the form. An empty value cannot do that, because the handler
// tells the two apart: an absent lift_floors keeps the stored floors, an empty one clears them.
constexpr const char* kDrop = "\x01";

using Changes = std::vector<std::pair<std::string, std::string>>;

// Seeds what the refusals run into: two people with cards and access, a vacated position, a
// retired timezone, lift floors and a closed department. Changing a seed changes the expected
// numbers in several tests, such as the next free position.
class PersonSave : public people_test::PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    add_person(7, "七號", 777);
    // PIN 5555 and employee number E7 are the values that the duplicate cases send again for
    // position 20.
    ASSERT_TRUE(db.run("UPDATE users SET pin=5555,emp_id='E7' WHERE user_no=7"));
    give_access(7, all_id());
    // The double quote in this name shows how a refusal quotes it: the message carries an
    // apostrophe in its place.
    add_person(8, "八\"號", 888);
    give_access(8, all_id());
    add_person(30, "離開者");
    // Leaves position 30 without a person but with a device still to be cleared, so a save there
    // must be refused. Its retired identity still counts when the next position is chosen.
    vacate(30, {"COM1@1"});
    ASSERT_TRUE(db.run("INSERT INTO timezone_retired(idx) VALUES(9)"));
    ASSERT_TRUE(db.run("INSERT INTO lift_cars(name,device_key) VALUES('A','COM9@1')"));
    // 7F has no relay, so it is refused as a controlled floor just like 9F, which does not exist.
    // The rows expect the car above to have received id 1.
    ASSERT_TRUE(db.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(1,1,'3F',3),(1,2,'5F',5),(1,3,'7F',NULL)"));
    ASSERT_TRUE(db.run("INSERT INTO hr_departments(name,active) VALUES('關閉部門',0)"));
  }

  // Builds the form of a new person at position 20 that would be accepted, then applies the
  // changes, a later one winning over an earlier one for the same key. The map sorts the keys, so
  // the fields go out in alphabetical order and not in the order given.
  std::string body(const Changes& changes) {
    std::map<std::string, std::string> f = {
        {"name", "新人"}, {"access_mode", "1"}, {"zone", "0"}, {"group_id", std::to_string(all_id())}, {"user_no", "20"}};
    for (const auto& [k, v] : changes) {
      if (v == kDrop) f.erase(k);
      else f[k] = v;
    }
    std::string out;
    for (const auto& [k, v] : f) out += (out.empty() ? "" : "&") + enc(k) + "=" + enc(v);
    return out;
  }
  // Each call makes a new caller on the same database path. The user name matters where a test
  // looks at changed_by in the history.
  testing_support::ApiReply save(const Changes& changes, const std::string& user = "admin") {
    testing_support::ApiCaller caller(t.path());
    caller.username = user;
    return caller.post(api::save_person, "/api/user/save", body(changes));
  }
  // The text is the message with ok: in front after a success, and the bare message after a
  // refusal.
  std::string saved(const Changes& changes) { return said(save(changes)); }

  // Everything a save may write.
  std::string snapshot() {
    // Folds the tables into one text, so that a single comparison shows a change. Users and access
    // are compared by content, the other five tables by row count. In SQL a NULL makes a whole
    // concatenation NULL, hence the COALESCE around pin; GROUP_CONCAT over no rows is NULL too, so
    // users and user_access need at least one row.
    return text(
        "SELECT (SELECT COUNT(*)||GROUP_CONCAT(user_no||card_tag||COALESCE(pin,'')||name||employment_status,';') FROM "
        "users)||'|'||(SELECT COUNT(*)||GROUP_CONCAT(user_no||mode||zone,';') FROM user_access)||'|'||"
        "(SELECT COUNT(*) FROM person_identity)||(SELECT COUNT(*) FROM employment_history)||"
        "(SELECT COUNT(*) FROM legacy_user_profiles)||(SELECT COUNT(*) FROM hr_person_assignments)||"
        "(SELECT COUNT(*) FROM hr_assignment_history)");
  }
};

// Each case spoils one or a few fields of the valid form. Cases with two faults fix the order of
// the checks: the message must be that of the check that comes first.
TEST_F(PersonSave, EveryRefusalStoresNothing) {
  // One character over the limit of 20 for national_id.
  const std::string too_long_id(21, '9');
  struct Case {
    Changes changes;
    std::string expected;
    std::string field;  // the form's input the refusal names, so that the form can mark it
  };
  // Fields differ in how strictly they are read. The card and emp_id are trimmed, so " 777 " and "
  // E7 " still meet their owners, while access_mode " 1" and employment_status " active" are
  // refused as sent. With pin_action set the PIN needs four digits and must not be a weak one;
  // without pin_action any number from 0 to 65535 will do. The keys profile and assign switch
  // their sections on by being present, even when empty.
  const std::vector<Case> cases = {
      {{{"name", "  "}}, "姓名必填", "name"},
      {{{"name", kDrop}}, "姓名必填", "name"},
      {{{"employment_status", "retired"}}, "任職狀態無效", "employment_status"},
      {{{"employment_status", " active"}}, "任職狀態無效", "employment_status"},
      {{{"employment_end", "2024-13-01"}, {"employment_status", "inactive"}}, "離職生效日格式須為 YYYY-MM-DD", "employment_end"},
      {{{"employment_start", "2024-2-3"}}, "到職生效日格式須為 YYYY-MM-DD", "employment_start"},
      {{{"employment_status", "leave_pending"}}, "待離職或已離職人員必須設定離職生效日", "employment_end"},
      {{{"employment_end", "2024-05-01"}}, "在職人員不可保留離職生效日", "employment_end"},
      {{{"person_kind", "vip"}}, "人員身分無效", "person_kind"},
      // The dates, the position and the card are read before the checks, yet each refusal keeps
      // its place among them.
      {{{"name", "  "}, {"employment_end", "x"}}, "姓名必填", "name"},
      {{{"employment_status", "retired"}, {"employment_start", "x"}}, "任職狀態無效", "employment_status"},
      {{{"person_kind", "vip"}, {"user_no", "1x"}}, "人員身分無效", "person_kind"},
      {{{"zone", "64"}, {"expire_until", "x"}}, "時段須為 0~63", "zone"},
      {{{"expire_until", "x"}, {"card", "abc"}}, "指定期限日格式須為 YYYY-MM-DD", "expire_until"},
      {{{"user_no", "0"}}, "用戶位置須為 1~65535", "user_no"},
      {{{"user_no", "65536"}}, "用戶位置須為 1~65535", "user_no"},
      {{{"user_no", "1x"}}, "用戶位置須為 1~65535", "user_no"},
      {{{"create_only", "1"}, {"user_no", ""}}, "請指定要建立人員的用戶位置", "user_no"},
      {{{"create_only", "1"}, {"user_no", "7"}, {"card", "999"}}, "位置 7 已有人員，請重新核對", "user_no"},
      {{{"employment_status", "leave_pending"}, {"employment_start", "2024-06-02"}, {"employment_end", "2024-06-01"}},
       "到職日不可晚於離職日", "employment_end"},
      {{{"emp_id", " E7 "}}, "工號已被其他人員使用，請確認後再儲存", "emp_id"},
      {{{"access_mode", kDrop}}, "請選擇通行狀態", "access_mode"},
      {{{"access_mode", "4"}}, "請選擇通行狀態", "access_mode"},
      {{{"access_mode", " 1"}}, "請選擇通行狀態", "access_mode"},
      {{{"zone", "64"}}, "時段須為 0~63", "zone"},
      {{{"zone", ""}}, "時段須為 0~63", "zone"},
      {{{"zone2", "64"}}, "WG 時段2 須為 0~63", "zone2"},
      {{{"group_id", kDrop}}, "請選擇門組", "group_id"},
      {{{"group_id", "x"}}, "請選擇門組", "group_id"},
      {{{"group_id", "999"}}, "門組不存在", "group_id"},
      {{{"pwd_change", "on"}}, "開門密碼僅由管理者設定，不允許啟用卡機自行改密碼", "pwd_change"},
      {{{"expire_until", "2031-02-29"}}, "指定期限日格式須為 YYYY-MM-DD", "expire_until"},
      {{{"card", " 777 "}}, "卡號已屬於 #7 七號，未儲存", "card"},
      {{{"card", "888"}}, "卡號已屬於 #8 八'號，未儲存", "card"},
      {{{"pin_action", "set"}, {"pin", "123"}}, "密碼須為 4 碼數字，未儲存", "pin"},
      {{{"pin_action", "set"}, {"pin", "12a4"}}, "密碼須為 4 碼數字，未儲存", "pin"},
      {{{"pin_action", "set"}, {"pin", "1234"}}, "0000、1234、4321 不能當開門密碼，請換一組；未儲存", "pin"},
      {{{"pin_action", "set"}, {"pin", "0000"}}, "0000、1234、4321 不能當開門密碼，請換一組；未儲存", "pin"},
      {{{"pin", "70000"}}, "密碼須為 0~65535 的數字，未儲存", "pin"},
      {{{"pin", "+12"}}, "密碼須為 0~65535 的數字，未儲存", "pin"},
      {{{"pin_action", "keep"}}, "密碼操作無效，未儲存", "pin"},
      {{{"pin", "5555"}}, "密碼與 #7 七號 相同，請換一組；未儲存", "pin"},
      {{{"pin_action", "set"}, {"pin", "5555"}}, "密碼與 #7 七號 相同，請換一組；未儲存", "pin"},
      {{{"access_mode", "3"}}, "管制模式是「讀卡加密碼」，但沒有開門密碼，刷卡後會無法開門；請設定密碼或改成「讀卡即可」，未儲存", "pin"},
      {{{"profile", ""}, {"gender", "2"}}, "性別無效，未儲存", "gender"},
      {{{"profile", ""}, {"birthday", "2024-02-30"}}, "生日格式須為 YYYY-MM-DD，未儲存", "birthday"},
      {{{"profile", ""}, {"birthday", "2024-2-3"}}, "生日格式須為 YYYY-MM-DD，未儲存", "birthday"},
      {{{"profile", ""}, {"birthday", "2024-02-030"}}, "生日最多 10 字，未儲存", "birthday"},
      {{{"profile", ""}, {"email", "a b@x.tw"}}, "Email 格式無效，未儲存", "email"},
      {{{"profile", ""}, {"email", "ab.tw"}}, "Email 格式無效，未儲存", "email"},
      {{{"profile", ""}, {"national_id", too_long_id}}, "身分證最多 20 字，未儲存", "national_id"},
      {{{"assign", ""}, {"department_id", "x"}}, "編號無效，未儲存", "department_id"},
      {{{"assign", ""}, {"position_id", "x"}}, "編號無效，未儲存", "position_id"},
      // The organisation's own checks, made as the assignment is written, name no input.
      {{{"assign", ""}, {"department_id", "1"}}, "請選擇有效部門", ""},
      {{{"assign", ""}, {"department_id", ""}}, "請至少設定部門或職務", ""},
      {{{"lift_floors", "3F,9F"}}, "沒有「9F」這個受控樓層；請先到「門禁 → 電梯」設定", "lift_floors"},
      {{{"lift_floors", "7F"}}, "沒有「7F」這個受控樓層；請先到「門禁 → 電梯」設定", "lift_floors"},
      {{{"create_only", "1"}, {"card", ""}}, "卡號無效", "card"},
      {{{"create_only", "1"}, {"card", "0"}}, "卡號無效", "card"},
      {{{"create_only", "1"}, {"card", "4294967295"}}, "卡號無效", "card"},
      {{{"create_only", "1"}, {"card", "2:70000"}}, "卡號無效", "card"},
      // Every save checks the card text, also the edit of a stored person.
      {{{"card", "abc"}}, "卡號無效", "card"},
      {{{"card", "12:abc"}}, "卡號無效", "card"},
      {{{"card", "abc:12"}}, "卡號無效", "card"},
      {{{"card", "4294967295"}}, "卡號無效", "card"},
      {{{"card", "65535:65535"}}, "卡號無效", "card"},
      {{{"card", "-5"}}, "卡號無效", "card"},
      {{{"card", "4294967296"}}, "卡號無效", "card"},
      // A part the card machines cannot hold would reach them as another card than the one saved.
      {{{"card", "2:70000"}}, "卡號無效", "card"},
      {{{"card", "1:99999"}}, "卡號無效", "card"},
      {{{"card", "65536:1"}}, "卡號無效", "card"},
      {{{"user_no", "7"}, {"name", "七號"}, {"card", "abc"}}, "卡號無效", "card"},
      {{{"user_no", "7"}, {"name", "七號"}, {"card", "7:65536"}}, "卡號無效", "card"},
      {{{"user_no", "30"}}, "用戶位置仍有設備待清除，不能重用", "user_no"},
      {{{"zone", "9"}}, "所選時段已移除，請重新載入人員並改選有效時段", "zone"},
      {{{"zone2", "9"}}, "所選時段已移除，請重新載入人員並改選有效時段", "zone"},
  };
  // Taken once before the loop, so a write by any case also shows in the cases after it; the first
  // failure is the one to look at.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    auto r = save(c.changes);
    EXPECT_EQ(said(r), c.expected) << body(c.changes);
    // Compares the whole body and not just the message, so that the field name is checked too. The
    // apostrophes option is what turns the double quote in the name of #8 into an apostrophe.
    EXPECT_EQ(r.body, http::envelope(false, c.expected, http::MessageQuotes::apostrophes, c.field)) << body(c.changes);
    EXPECT_EQ(snapshot(), before) << body(c.changes);
  }
}

TEST_F(PersonSave, SuccessAnswerCarriesThePositionStatus) {
  // The card is sent as two parts and answered as one number: 1 * 65536 + 2 = 65538. Position and
  // alias are sent with spaces around them and come back trimmed.
  auto r = save({{"user_no", " 12 "}, {"card", "1:2"}, {"alias", " Ann "}, {"emp_id", "E12"}});
  ASSERT_EQ(said(r), "ok:已儲存使用者 #12");
  const auto id = count("SELECT id FROM person_identity WHERE user_no=12 AND retired_at IS NULL");
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"已儲存使用者 #12","user_no":12,"person":{"alias":"Ann","card_tag":65538,)"
                    R"("emp_id":"E12","name":"新人","pending_clear":0,"person_id":)" +
                        std::to_string(id) + R"(,"user_no":12}})");
  // The card keeps the form it was typed in for display. A new person starts with 0 in both dept
  // columns and with the kind staff when none is sent.
  EXPECT_EQ(text("SELECT card_display||'|'||dept1||dept2||'|'||person_kind FROM users WHERE user_no=12"), "1:2|00|staff");
  // A storage refusal never reaches the console in the database layer's wording.
  EXPECT_EQ(r.body.find("Invalid parameter"), std::string::npos);
}

// A card is either one number or two parts, high * 65536 + low. So 1:04465 is 65536 + 4465 =
// 70001, the same card as the first case, and 65535:65534 gives 4294967294, one below the number
// that is refused. 12:0 is a real card, 786432, since only the total decides whether there is
// none.
TEST_F(PersonSave, CardTextsOfEitherFormAreSavedAsTheirCode) {
  struct Case {
    std::string card;
    std::int64_t code;
    std::string display;
  };
  // 0 in either form is no card, as no text: the list shows no card then, nor does a machine get one.
  const std::vector<Case> cases = {{"70001", 70001, "70001"},        {" 1:04465 ", 70001, "1:04465"},
                                   {"1 : 4466", 70002, "1 : 4466"},  {"65535:65534", 4294967294, "65535:65534"},
                                   {"0", 0, ""},                     {"12:0", 786432, "12:0"},
                                   {"0:0", 0, ""},                   {"", 0, ""}};
  // All cases save to position 12, each replacing the card before it. The second sends the code
  // that 12 already holds, so a person's own card must not count as taken.
  for (const auto& c : cases) {
    EXPECT_EQ(saved({{"user_no", "12"}, {"card", c.card}}), "ok:已儲存使用者 #12") << c.card;
    EXPECT_EQ(count("SELECT card_tag FROM users WHERE user_no=12"), c.code) << c.card;
    // Spaces around the text are dropped, while inner spaces and leading zeros stay as typed.
    EXPECT_EQ(text("SELECT card_display FROM users WHERE user_no=12"), c.display) << c.card;
  }
  // The card of a stored person is taken away by 0, with no owner check: 777 is position 7's own.
  EXPECT_EQ(saved({{"user_no", "7"}, {"name", "七號"}, {"card", "0"}, {"pin_action", "preserve"}}), "ok:已儲存使用者 #7");
  EXPECT_EQ(text("SELECT card_tag||'|'||card_display FROM users WHERE user_no=7"), "0|");
}

// Follows the two ways to pick a position when none is sent: one above the highest identity,
// retired ones included, and, once that would pass the capacity, the lowest position that is free
// and not waiting to be cleared. The steps build on each other, so their order matters.
TEST_F(PersonSave, PositionAllocation) {
  // Identities were made for 7, 8 and 30 (retired): the next one is above them all.
  EXPECT_EQ(saved({{"user_no", kDrop}}), "ok:已儲存使用者 #31");
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,retired_at) VALUES(40,'2024-01-01 00:00:00')"));
  EXPECT_EQ(saved({{"user_no", ""}, {"name", "B"}}), "ok:已儲存使用者 #41");  // even though 1 is free
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('user_capacity','1023')"));
  // With an identity at the capacity of 1023 the next number would be 1024, which pushes the
  // choice over to searching from 1 upwards.
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,retired_at) VALUES(1023,'2024-01-01 00:00:00')"));
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(999,1,'COM1@1')"));
  // A verified clear no longer holds its position, so 2 can be given out while 1, whose clear is
  // still open, is passed over.
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(998,2,'COM1@1','verified')"));
  EXPECT_EQ(saved({{"user_no", kDrop}, {"name", "C"}}), "ok:已儲存使用者 #2");  // 1 still awaits clearing
  EXPECT_EQ(saved({{"user_no", kDrop}, {"name", "D"}}), "ok:已儲存使用者 #3");
  // Fill every other position.
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(x) AS (SELECT 4 UNION ALL SELECT x+1 FROM n WHERE x<1023) "
                      "INSERT OR IGNORE INTO users(user_no,name) SELECT x,'x' FROM n"));
  // Closes the open clears and then occupies position 1, so the refusal below comes from a full
  // register and not from a position that waits. The fill above skipped the numbers in use through
  // OR IGNORE.
  ASSERT_TRUE(db.run("UPDATE pending_clear SET state='verified'"));
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(1,'x')"));
  EXPECT_EQ(saved({{"user_no", kDrop}, {"name", "E"}}),
            "用戶位置已用完（用戶位置只能 1～1023（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）），未儲存");
}

// The H device limits positions to 1023. Position 4000 was filled before and may still be edited,
// while 4001 would be new and is refused, with or without create_only.
TEST_F(PersonSave, CapacityBindsNewPositionsOnly) {
  add_person(4000, "老員工");
  give_access(4000, all_id());
  add_device("10.0.0.1:1621", 1, "H");
  EXPECT_EQ(saved({{"user_no", "4000"}, {"name", "老員工"}}), "ok:已儲存使用者 #4000");
  EXPECT_EQ(saved({{"user_no", "4001"}}),
            "用戶位置只能 1～1023：系統有 H 系列卡機（AR-721H），卡機存不下更多人；未儲存");
  EXPECT_EQ(saved({{"user_no", "4001"}, {"create_only", "1"}, {"card", "5"}}),
            "用戶位置只能 1～1023：系統有 H 系列卡機（AR-721H），卡機存不下更多人；未儲存");
}

// Each step saves position 20 again and relies on the state the step before it left. A history row
// is written when status, start or end changes, not for each save.
TEST_F(PersonSave, EmploymentDatesAndHistory) {
  ASSERT_EQ(saved({{"employment_start", "2024-01-02"}}), "ok:已儲存使用者 #20");
  EXPECT_EQ(count("SELECT COUNT(*) FROM employment_history WHERE user_no=20"), 1);
  ASSERT_EQ(saved({}), "ok:已儲存使用者 #20");  // an absent start keeps the stored one
  EXPECT_EQ(text("SELECT employment_start FROM users WHERE user_no=20"), "2024-01-02");
  EXPECT_EQ(count("SELECT COUNT(*) FROM employment_history WHERE user_no=20"), 1);
  ASSERT_EQ(saved({{"employment_start", "2024-01-03"}}), "ok:已儲存使用者 #20");
  EXPECT_EQ(count("SELECT COUNT(*) FROM employment_history WHERE user_no=20"), 2);
  // Gives the next save an end date to clear.
  ASSERT_EQ(saved({{"employment_status", "leave_pending"}, {"employment_end", "2099-01-01"}}), "ok:已儲存使用者 #20");
  // Without status and end: active, and the end date is cleared.
  ASSERT_EQ(saved({}), "ok:已儲存使用者 #20");
  EXPECT_EQ(text("SELECT employment_status||COALESCE(employment_end,'-') FROM users WHERE user_no=20"), "active-");
  // Mode 3 without a PIN is refused for an active person, but here the change to inactive sets the
  // mode to 0, so the save goes through. The message tells of it.
  EXPECT_EQ(said(save({{"employment_status", "inactive"}, {"employment_end", "2024-06-30"}, {"access_mode", "3"}},
                      "hr01")),
            "ok:已儲存使用者 #20（已改為離職，門禁已設為不可通行，請確認同步工作完成）");
  EXPECT_EQ(count("SELECT mode FROM user_access WHERE user_no=20"), 0);
  // Reads the newest history row. In the expected text the dash after inactive stands for the
  // missing old end date and the > after it is the separator; the last word is the user who saved.
  EXPECT_EQ(text("SELECT old_status||'>'||new_status||' '||COALESCE(old_end,'-')||'>'||new_end||' '||old_start||'>'||"
                 "new_start||' '||changed_by FROM employment_history ORDER BY id DESC LIMIT 1"),
            "active>inactive ->2024-06-30 2024-01-03>2024-01-03 hr01");
  // The same status and end date again: no change, so the answer is the plain one.
  EXPECT_EQ(saved({{"employment_status", "inactive"}, {"employment_end", "2024-06-30"}}), "ok:已儲存使用者 #20");
  // The five rows are the first save, the new start date, leave_pending, the return to active, and
  // inactive. The two saves that changed nothing added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM employment_history WHERE user_no=20"), 5);
  // The create-only form starts without a start date when none is sent.
  ASSERT_EQ(saved({{"user_no", "21"}, {"create_only", "1"}, {"card", "2100"}}), "ok:已儲存使用者 #21");
  EXPECT_EQ(text("SELECT COALESCE(employment_start,'-') FROM users WHERE user_no=21"), "-");
}

TEST_F(PersonSave, PinActions) {
  // The PIN is trimmed and stored as a number, so 0123 becomes 123.
  ASSERT_EQ(saved({{"pin_action", "set"}, {"pin", " 0123 "}}), "ok:已儲存使用者 #20");
  EXPECT_EQ(count("SELECT pin FROM users WHERE user_no=20"), 123);
  // The stored PIN satisfies the need of mode 3 for one, though the form sends none.
  ASSERT_EQ(saved({{"pin_action", "preserve"}, {"access_mode", "3"}}), "ok:已儲存使用者 #20");
  EXPECT_EQ(count("SELECT pin FROM users WHERE user_no=20"), 123);
  ASSERT_EQ(saved({{"pin_action", "clear"}}), "ok:已儲存使用者 #20");
  EXPECT_EQ(count("SELECT pin FROM users WHERE user_no=20"), 0);
  ASSERT_EQ(saved({{"pin", "1234"}}), "ok:已儲存使用者 #20");  // the old form may keep a weak PIN
  EXPECT_EQ(count("SELECT pin FROM users WHERE user_no=20"), 1234);
  // Preserve keeps what is stored without looking for a duplicate; on a new position it is 0.
  ASSERT_TRUE(db.run("UPDATE users SET pin=5555 WHERE user_no=20"));
  // Positions 7 and 20 now both hold 5555, a pair that a save sending this PIN would refuse.
  EXPECT_EQ(saved({{"pin_action", "preserve"}}), "ok:已儲存使用者 #20");
  // The PIN sent along with preserve is ignored: neither the duplicate check nor the stored value
  // sees 5555.
  EXPECT_EQ(saved({{"user_no", "22"}, {"pin_action", "preserve"}, {"pin", "5555"}}), "ok:已儲存使用者 #22");
  EXPECT_EQ(count("SELECT pin FROM users WHERE user_no=22"), 0);
}

// Saves the optional sections of the form in one go, then saves without them to show that an
// absent key leaves stored values alone.
TEST_F(PersonSave, AccessProfileAssignmentAndLiftFloors) {
  ASSERT_TRUE(db.run("INSERT INTO hr_departments(name) VALUES('業務')"));
  // Must be read right after the insert on the same connection, as a further insert would replace
  // it.
  const auto dept = db.last_insert_rowid();
  // Sends values that need tidying: 1, true and on switch a flag on but yes does not, a zone2 that
  // is no number becomes 0, and the floor list has a space, a repeat and a trailing comma.
  ASSERT_EQ(saved({{"access_mode", "2"}, {"zone", "5"}, {"zone2", "x"}, {"expire_until", "2031-02-28"},
                   {"expire_enable", "true"}, {"patrol", "1"}, {"antipassback", "on"}, {"guest", "yes"},
                   {"lift_floors", "3F, 5F,3F,"}, {"profile", "1"}, {"gender", ""}, {"email", " "},
                   {"assign", ""}, {"department_id", std::to_string(dept)}, {"person_kind", "member"}}),
            "ok:已儲存使用者 #20");
  // Read in column order, 25 is mode 2 and zone 5. The digits 01001001 are zone2 0, patrol 1, two
  // omit flags 0, expire_enable 1, guest 0, pwd_change 0 and antipassback 1. The expiry year is
  // stored with two digits, so 2031 is 31.
  EXPECT_EQ(text("SELECT mode||zone||'/'||zone2||patrol||fp_card_omit||card_fp_omit||expire_enable||guest||pwd_change||"
                 "antipassback||'/'||expire_y||'-'||expire_m||'-'||expire_d FROM user_access WHERE user_no=20"),
            "25/01001001/31-2-28");
  EXPECT_EQ(text("SELECT lift_floors||'|'||person_kind FROM users WHERE user_no=20"), "3F,5F|member");
  // Profile fields that are sent empty, blank or not at all are stored as NULL, not as empty text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM legacy_user_profiles WHERE user_no=20 AND gender IS NULL AND birthday IS NULL "
                  "AND national_id IS NULL AND phone IS NULL AND email IS NULL AND address IS NULL AND car_no IS NULL"),
            1);
  // No effective date was sent, so the assignment starts on the current local date, the first ten
  // characters of the time text.
  EXPECT_EQ(text("SELECT a.department_id||'@'||a.effective_from||'#'||h.changed_by FROM hr_person_assignments a "
                 "JOIN hr_assignment_history h ON h.person_id=a.person_id"),
            std::to_string(dept) + "@" + db::local_now_text().substr(0, 10) + "#admin");
  // Without the keys, the floors, kind and profile stay; an empty list clears the floors.
  ASSERT_TRUE(db.run("UPDATE legacy_user_profiles SET phone='0912' WHERE user_no=20"));
  ASSERT_EQ(saved({}), "ok:已儲存使用者 #20");
  EXPECT_EQ(text("SELECT lift_floors||'|'||person_kind FROM users WHERE user_no=20"), "3F,5F|member");
  EXPECT_EQ(text("SELECT phone FROM legacy_user_profiles WHERE user_no=20"), "0912");
  // The key is present but empty, which clears the floors, unlike the save before it.
  ASSERT_EQ(saved({{"lift_floors", ""}}), "ok:已儲存使用者 #20");
  EXPECT_EQ(text("SELECT lift_floors FROM users WHERE user_no=20"), "");
}

// ---- two saves at once -----------------------------------------------------------------------

// Runs both bodies at the same moment on their own connections; their answers.
std::pair<std::string, std::string> race(const std::string& path, const std::string& a, const std::string& b) {
  // Counts the threads that have started. Both spin until it reaches 2, so that the saves overlap;
  // without it the first could be finished before the second begins.
  std::atomic<int> ready{0};
  std::string ra, rb;
  auto run = [&](const std::string& body, std::string& out) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    // Each thread has its own caller and writes to its own string, so the two share nothing but
    // the database file and the counter.
    out = said(testing_support::ApiCaller(path).post(api::save_person, "/api/user/save", body));
  };
  // std::thread copies its arguments, so the output string needs std::ref to receive the answer.
  std::thread ta(run, std::cref(a), std::ref(ra));
  std::thread tb(run, std::cref(b), std::ref(rb));
  // Both joins come before the answers are read; the strings and the counter live on this stack
  // frame and must outlast the threads.
  ta.join();
  tb.join();
  return {ra, rb};
}

TEST_F(PersonSave, TwoCreatesForOnePositionOneWins) {
  // Which save wins is a matter of timing, so the race is run three times, each round on a new
  // position.
  for (int round = 0; round < 3; ++round) {
    const std::string pos = std::to_string(100 + round);
    // The cards differ, for example 5100 and 6100 at position 100, so the position is the only
    // thing the two can clash over.
    auto [a, b] = race(t.path(), body({{"create_only", "1"}, {"user_no", pos}, {"card", "5" + pos}}),
                       body({{"create_only", "1"}, {"user_no", pos}, {"card", "6" + pos}, {"name", "另一位"}}));
    const std::string won = "ok:已儲存使用者 #" + pos, lost = "位置 " + pos + " 已有人員，請重新核對";
    EXPECT_TRUE((a == won && b == lost) || (a == lost && b == won)) << a << " / " << b;
    EXPECT_EQ(count("SELECT COUNT(*) FROM person_identity WHERE retired_at IS NULL AND user_no=" + pos), 1);
  }
}

TEST_F(PersonSave, ConcurrentSavesNeverShareACardOrAPosition) {
  for (int round = 0; round < 3; ++round) {
    const std::string card = std::to_string(9000 + round);
    // Here the positions differ, 200 and 300 in the first round, and the card is the same.
    auto [a, b] = race(t.path(), body({{"user_no", std::to_string(200 + round)}, {"card", card}}),
                       body({{"user_no", std::to_string(300 + round)}, {"card", card}}));
    // Two booleans that differ mean that exactly one save succeeded. Which one, and the wording of
    // the refusal, are left open.
    EXPECT_NE(a.rfind("ok:", 0) == 0, b.rfind("ok:", 0) == 0) << a << " / " << b;
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE card_tag=" + card), 1);
  }
  // Neither names a position, so both should succeed with one chosen for them. The success text
  // contains the number, so different answers mean different positions.
  auto [a, b] = race(t.path(), body({{"user_no", kDrop}, {"name", "甲"}}), body({{"user_no", kDrop}, {"name", "乙"}}));
  ASSERT_EQ(a.rfind("ok:", 0), 0u) << a;
  ASSERT_EQ(b.rfind("ok:", 0), 0u) << b;
  EXPECT_NE(a, b);
}

// ---- list reads ------------------------------------------------------------------------------

TEST_F(PersonSave, ListReadsAnswerThroughTheirGates) {
  testing_support::ApiCaller caller(t.path());
  // The total counts 7 and 8; the vacated 30 is no longer a person.
  EXPECT_EQ(caller.get(api::count_people, "/api/users/summary").body, R"({"ok":true,"total":2})");
  // The query is the percent-encoded first character of the name of #7, so a part of a name is
  // enough to match.
  auto sel = parsed(caller.get(api::select_people, "/api/users/selection?q=%E4%B8%83"));
  EXPECT_EQ(base::json::dump(*sel.find("user_nos")), "[7]");
  caller.permissions = {"people"};
  // A page that is no number is read as page 1.
  auto page = parsed(caller.get(api::read_people_page, "/api/users/page?page=abc"));
  EXPECT_EQ(page.find("page")->as_int64(), 1);
  EXPECT_EQ(page.find("users")->array.size(), 2u);
  caller.permissions = {"access"};
  auto all = parsed(caller.get(api::list_people, "/api/users"));
  ASSERT_EQ(all.array.size(), 2u);
  EXPECT_TRUE(all.array[0].find("pin")->is_null());  // position 7's PIN only for `people`
  caller.permissions = {"people"};
  auto with_pin = parsed(caller.get(api::list_people, "/api/users"));
  EXPECT_EQ(with_pin.array[0].find("pin")->as_int64(), 5555);
  // A read that fails on the request's connection: here one to a file without the schema.
  auto schemaless = schema::open_plain(t.dir().file("schemaless.sqlite"), false);
  ASSERT_TRUE(schemaless);
  api::RequestContext ctx;
  // Calls the handler without ApiCaller, because the context has to carry this connection and not
  // one to the test database. The move hands the connection over to the context.
  ctx.db = std::move(*schemaless);
  const auto result = api::count_people(api::HttpRequest{}, ctx);
  // A handler returns a variant; asserting the alternative first keeps std::get below from
  // throwing.
  ASSERT_TRUE(std::holds_alternative<http::HttpResponse>(result));
  const auto& failed = std::get<http::HttpResponse>(result);
  EXPECT_EQ(failed.status, http::kStatusServerError);
  EXPECT_EQ(failed.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

// The permissions these routes need on top of the route table.
TEST_F(PersonSave, ExtraPermissionGatesRefuseAndStoreNothing) {
  // Handlers are called directly here, so what is tested is the check inside each handler, with no
  // route table in front of it.
  struct Case {
    api::Handler handler;
    std::string target;
    std::vector<std::string> permissions;
    std::string refusal;  // empty: served
  };
  const std::string admin = "需要管理者權限", people = "需要人員權限";
  const std::vector<Case> cases = {
      {api::select_people, "/api/users/selection", {"attendance"}, admin},
      {api::select_people, "/api/users/selection", {"access"}, ""},
      {api::select_people, "/api/users/selection", {"people"}, ""},
      {api::read_organisation, "/api/hr/organization", {"access"}, admin},
      {api::read_person_profile, "/api/people/profile?user_no=7", {"access"}, people},
      {api::save_department, "/api/hr/department/save", {"access"}, admin},
      {api::delete_department, "/api/hr/department/delete", {"access"}, admin},
      {api::move_department, "/api/hr/department/move", {"access"}, admin},
      {api::save_hr_position, "/api/hr/position/save", {"access"}, admin},
      {api::delete_hr_position, "/api/hr/position/delete", {"access"}, admin},
      {api::save_hr_assignment, "/api/hr/assignment/save", {"access"}, admin},
      {api::assign_people_in_batch, "/api/hr/assignment/batch", {"access"}, admin},
  };
  // The selection cases that are served only read, so the text must be the same at the end of the
  // loop.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    testing_support::ApiCaller caller(t.path());
    caller.permissions = c.permissions;
    // The organisation read is the one GET among the /api/hr/ targets in the table. The same body
    // goes to each POST handler and carries fields for all of them, so a refusal need not wait for
    // a missing one.
    const bool post = c.target.starts_with("/api/hr/") && c.target != "/api/hr/organization";
    const auto r = post ? caller.post(c.handler, c.target, "id=1&name=x&user_no=7&user_nos=7&department_id=1")
                        : caller.get(c.handler, c.target);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, http::kStatusOk) << c.target;
      continue;
    }
    EXPECT_EQ(r.status, "403 Forbidden") << c.target;
    EXPECT_EQ(r.body, http::envelope(false, c.refusal)) << c.target;
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace

// ---- through the router ----------------------------------------------------------------------

namespace {

// A signed-in session as the requests need it: the cookie goes with reads and writes, the CSRF
// token with posts.
struct Client {
  std::string cookie, csrf;
};

// Runs a server per test and signs in the administrator before the test body starts. The server
// must be running before the setup request, whose answer already carries the session cookie.
class PeopleRoutesServed : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    admin = sign_in(post("/api/auth/setup", "purpose=standalone&terms=2026-11-13&username=admin&password=" +
                                                std::string(kPassword) + "&email=admin%40example.com"));
  }
  Client sign_in(const testing_support::HttpReply& r) {
    Client c;
    auto it = r.headers.find("set-cookie");
    // Keeps name=value and cuts off the attributes after the first semicolon, as a client sends
    // back only the pair. With no cookie in the answer, both the cookie and the token stay empty.
    if (it != r.headers.end()) c.cookie = it->second.substr(0, it->second.find(';'));
    auto me = base::json::parse(get("/api/auth/me", "Cookie: " + c.cookie + "\r\n").body);
    if (me && me->find("csrf")) c.csrf = me->find("csrf")->text;
    return c;
  }
  testing_support::HttpReply post_as(const Client& c, const std::string& target, const std::string& body) {
    return post(target, body, "Cookie: " + c.cookie + "\r\nX-CSRF-Token: " + c.csrf + "\r\n");
  }
  testing_support::HttpReply get_as(const Client& c, const std::string& target) {
    return get(target, "Cookie: " + c.cookie + "\r\n");
  }
  // An account whose only permission is `access`.
  Client access_only() {
    const auto made = post_as(admin, "/api/auth/account/save",
                              "username=door1&password=door-password-1&role=viewer&enabled=1&email=d%40example.com");
    EXPECT_EQ(made.body, R"({"ok":true,"msg":"帳號已建立"})");
    auto db = schema::open_db(temp.path());
    // Written straight to the database: the account gets its permission through a group, and
    // must_change_password is cleared. Both have to be in place before the login below, whose
    // session is to carry them.
    EXPECT_TRUE(db->exec("UPDATE auth_accounts SET must_change_password=0 WHERE username='door1';"
                         "INSERT INTO auth_groups(name) VALUES('門禁管理');"
                         "INSERT INTO auth_group_permissions(group_id,permission) SELECT id,'access' FROM auth_groups "
                         "WHERE name='門禁管理';"
                         "INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a,"
                         "auth_groups g WHERE a.username='door1' AND g.name='門禁管理';"));
    return sign_in(post("/api/auth/login", "username=door1&password=door-password-1"));
  }

  static constexpr const char* kPassword = "correct-horse-battery";
  Client admin;
};

TEST_F(PeopleRoutesServed, RegisterAndOrganisationRoutesAreServed) {
  const auto saved = post_as(admin, "/api/user/save", "user_no=5&name=%E7%94%B2&access_mode=1&zone=0&group_id=1");
  EXPECT_EQ(saved.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(saved.body.rfind(R"({"ok":true,"msg":"已儲存使用者 #5","user_no":5,"person":{)", 0), 0u) << saved.body;
  // A refused form is still answered with 200; ok and field in the body tell the page what went
  // wrong.
  const auto refused = post_as(admin, "/api/user/save", "user_no=6&access_mode=1&zone=0&group_id=1");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"姓名必填","field":"name"})");
  EXPECT_EQ(get_as(admin, "/api/users/summary").body, R"({"ok":true,"total":1})");
  // The requests from here on depend on their order: the first position and the first department
  // get id 1, which the assignments, the move and the delete then use.
  EXPECT_EQ(post_as(admin, "/api/hr/position/save", "id=&name=%E5%B0%88%E5%93%A1").body,
            R"({"ok":true,"msg":"職務已儲存"})");
  EXPECT_EQ(post_as(admin, "/api/hr/department/save", "id=&name=%E6%A5%AD%E5%8B%99").body,
            R"({"ok":true,"msg":"部門已儲存"})");
  EXPECT_EQ(post_as(admin, "/api/hr/assignment/batch", "user_nos=5&department_id=1").body,
            R"({"ok":true,"msg":"已更新 1 位"})");
  EXPECT_EQ(post_as(admin, "/api/hr/assignment/save", "user_no=5&department_id=1&position_id=1&effective_from=2024-01-01")
                .body,
            R"({"ok":true,"msg":"任職資料已儲存，異動已記錄"})");
  EXPECT_EQ(post_as(admin, "/api/hr/department/move", "id=1&parent_id=&order=1").body, R"({"ok":true,"msg":"已移動"})");
  // Refused because person 5 was assigned to department 1 above, so the department is still there
  // for the organisation read.
  EXPECT_EQ(post_as(admin, "/api/hr/department/delete", "id=1").body,
            R"({"ok":false,"msg":"還有 1 位成員，請先移出成員（或改用停用）"})");
  EXPECT_EQ(post_as(admin, "/api/hr/position/delete", "id=x").body, R"({"ok":false,"msg":"編號無效"})");
  auto org = base::json::parse(get_as(admin, "/api/hr/organization?page=0").body);
  ASSERT_TRUE(org);
  EXPECT_EQ(org->find("people")->array.at(0).find("department")->text, "業務");
  EXPECT_EQ(get_as(admin, "/api/people/profile?user_no=abc").body, R"({"ok":false,"msg":"人員編號無效"})");
  auto profile = base::json::parse(get_as(admin, "/api/people/profile?user_no=5").body);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->find("assignment")->find("position_id")->as_int64(), 1);
  auto history = base::json::parse(get_as(admin, "/api/user/employment-history?user_no=5").body);
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->find("ok")->boolean);
  auto page = base::json::parse(get_as(admin, "/api/users/page?page=1").body);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("users")->array.size(), 1u);
  // Every POST leaves its result row with the handler's outcome.
  auto db = schema::open_db(temp.path());
  // The earliest result row belongs to the save of position 5, the first post to this route.
  EXPECT_EQ(db->query_text("SELECT outcome FROM auth_audit WHERE action='result' AND target LIKE '/api/user/save%' "
                           "ORDER BY id LIMIT 1")
                ->value_or(""),
            "ok");
  // The saved person is named between the router's rows; a refused save names nobody.
  auto rows = db->query_rows("SELECT action,target,outcome FROM auth_audit WHERE action IN ('request','person_save','result') "
                             "AND (action='person_save' OR target='/api/user/save') ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> seen;
  for (const auto& r : *rows) seen.push_back(r[0].s + " " + r[1].s + " " + r[2].s);
  // The accepted save gives three rows, with person_save between the start and the result. The
  // refused one gives two and ends in not_completed, although its HTTP status was 200.
  const std::vector<std::string> expected = {"request /api/user/save started", "person_save user_no=5;name=甲 saved",
                                             "result /api/user/save ok", "request /api/user/save started",
                                             "result /api/user/save not_completed"};
  EXPECT_EQ(seen, expected);
}

TEST_F(PeopleRoutesServed, AccessHoldersSelectPeopleButStayOutOfTheOrganisation) {
  const Client door = access_only();
  // A token shows that the sign-in worked; without it the 403 answers below could come from a
  // missing session.
  ASSERT_FALSE(door.csrf.empty());
  const auto selection = get_as(door, "/api/users/selection");
  EXPECT_EQ(selection.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(selection.body, R"({"ok":true,"total":0,"user_nos":[]})");
  for (const char* target : {"/api/hr/organization", "/api/people/profile?user_no=1",
                             "/api/user/employment-history?user_no=1"}) {
    const auto denied = get_as(door, target);
    EXPECT_EQ(denied.status_line, "HTTP/1.1 403 Forbidden") << target;
    // The profile handler itself would ask for the people permission, as the direct calls show.
    // The administrator message here means the route's own gate answered first.
    EXPECT_EQ(denied.body, R"({"ok":false,"msg":"需要管理者權限"})") << target;
  }
  // These posts carry a valid cookie and token, so the refusal is about the permission of the
  // account.
  for (const char* target : {"/api/user/save", "/api/hr/department/save", "/api/hr/assignment/batch"})
    EXPECT_EQ(post_as(door, target, "id=").status_line, "HTTP/1.1 403 Forbidden") << target;
}

}  // namespace
