/*
 * Runs the two batch saves, access settings and HR data, through their API handlers against a
 * fixture database, then reads the tables back to see what was stored. A batch is all or nothing:
 * one position that cannot take the change refuses it for all. The form is checked first, then the
 * group, then the people, and the expected messages depend on that order. Fields that are left
 * out, or sent as "keep" in the HR form, stay as they are for each person.
 */
#include "people/batch_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/people_routes.h"
#include "people/form_helpers.h"
#include "people/org.h"
#include "people/people_fixture.h"
#include "support/api_call.h"

namespace {

using people_test::form;
using people_test::said;

// Four people who differ in just what the refusals look at: 1 and 2 have a door PIN, 3 has access
// settings but no PIN, and 4 has no access settings at all.
class BatchChanges : public people_test::PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    for (std::uint32_t p : {1u, 2u, 3u}) {
      add_person(p, "人" + std::to_string(p), 100 + p);
      give_access(p, all_id(), 1, 5);
    }
    // Has no WHERE, so it must run before anyone else gets access settings. It gives the three
    // people an expiry of 2030-01-02, with the year stored in two digits, so the tests can see
    // whether a batch keeps it.
    ASSERT_TRUE(db.run("UPDATE user_access SET expire_enable=1,expire_y=30,expire_m=1,expire_d=2"));
    add_person(4, "新人", 104);  // no access settings yet
    // Person 3 is left out on purpose: card plus PIN (mode 3) must be refused for someone without
    // a PIN.
    ASSERT_TRUE(db.run("UPDATE users SET pin=4321 WHERE user_no IN (1,2)"));
  }
  // Each post has a caller of its own, so permissions given for one request don't carry over to
  // the next. The default holds both, since the access form needs "access" and the HR form needs
  // "people".
  testing_support::ApiReply post(api::Handler h, const std::string& body,
                                 std::vector<std::string> permissions = {"access", "people"}) {
    testing_support::ApiCaller caller(t.path());
    caller.permissions = std::move(permissions);
    return caller.post(h, "/api", body);
  }
  // One text for the whole table, to compare before and after. A person reads as
  // number:mode/zone/group/expiry, with the expiry flag directly before the year: "130-1-2" is
  // switched on, year 30, January 2, and "00-0-0" is no expiry. Someone without settings does not
  // appear.
  std::string access_rows() {
    return text("SELECT GROUP_CONCAT(user_no||':'||mode||'/'||zone||'/'||group_id||'/'||expire_enable||expire_y||'-'||"
                "expire_m||'-'||expire_d,' ') FROM (SELECT * FROM user_access ORDER BY user_no)");
  }
  std::int64_t add_hr(const char* table, const char* name) {
    EXPECT_TRUE(db.run(std::string("INSERT INTO ") + table + "(name,active) VALUES(?1,1)", name));
    return db.last_insert_rowid();
  }
};

// Each body fails on the form or the group. The last one names both a missing position and a
// missing group, 999, and the answer is about the group, which shows that it is looked up before
// the people.
TEST_F(BatchChanges, AccessFormRefusalsComeBeforeAnyPerson) {
  const std::string before = access_rows();
  struct Case {
    std::string body;
    std::string said;
  };
  const std::vector<Case> cases = {
      {form({{"mode", "1"}}), "沒有選取人員"},
      {form({{"user_nos", ""}, {"mode", "1"}}), "請選取 1 到 65,535 位人員"},
      {form({{"user_nos", "1, 2"}, {"mode", "1"}}), "人員位置格式錯誤"},
      {form({{"user_nos", "1,x"}, {"mode", "1"}}), "人員位置格式錯誤"},
      {form({{"user_nos", "1"}, {"mode", "4"}}), "通行狀態無效"},
      {form({{"user_nos", "1"}, {"zone", "64"}}), "通行時段須為 0 到 63"},
      {form({{"user_nos", "1"}, {"group", "0"}}), "門組無效"},
      {form({{"user_nos", "1"}, {"expire", "2024-02-30"}}), "期限日期格式須為 YYYY-MM-DD"},
      {form({{"user_nos", "1"}, {"expire", "2024-2-3"}}), "期限日期格式須為 YYYY-MM-DD"},
      {form({{"user_nos", "1"}, {"mode", ""}, {"expire", " "}}), "請選擇要變更的通行設定"},
      {form({{"user_nos", "1,999"}, {"group", "999"}}), "門組不存在，尚未修改任何人員"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(post(api::save_access_in_batch, c.body)), c.said) << c.body;
  // The body is a valid one, so only the missing "access" permission can be the reason for the
  // refusal.
  auto r = post(api::save_access_in_batch, form({{"user_nos", "1"}, {"mode", "2"}}), {"people"});
  EXPECT_EQ(r.status, "403 Forbidden");
  EXPECT_EQ(access_rows(), before);
}

// The bodies put position 1, which could take the change, before the one that fails. The unchanged
// table at the end shows that nothing was kept for it either.
TEST_F(BatchChanges, AFailingPersonRefusesTheWholeAccessBatchByPosition) {
  const std::string before = access_rows();
  struct Case {
    std::string body;
    std::string said;
  };
  const std::vector<Case> cases = {
      {form({{"user_nos", "1,2,9"}, {"mode", "2"}}), "位置 #9 已不存在；整批未修改"},
      {form({{"user_nos", "1,4"}, {"mode", "2"}, {"group", std::to_string(all_id())}}),
       "位置 #4 尚無通行設定；首次設定請同時選擇通行狀態、門組與時段，整批未修改"},
      {form({{"user_nos", "1,4"}, {"expire", "none"}}),
       "位置 #4 尚未設定有效門組；請選擇門組後再套用，整批未修改"},
      {form({{"user_nos", "1,3"}, {"mode", "3"}}),
       "位置 #3 的管制模式是「讀卡加密碼」，但沒有開門密碼，刷卡後會無法開門；請設定密碼或改成「讀卡即可」，整批未修改"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(post(api::save_access_in_batch, c.body)), c.said) << c.body;
  // Zone 7 is within 0 to 63 and passes the range check, so the refusal has to come from the
  // retired list. It is added after the loop and concerns the zone, so the message names no
  // position.
  ASSERT_TRUE(db.run("INSERT INTO timezone_retired(idx) VALUES(7)"));
  EXPECT_EQ(said(post(api::save_access_in_batch, form({{"user_nos", "1,2"}, {"zone", "7"}}))),
            "所選時段已移除，請重新載入人員並改選有效時段");
  EXPECT_EQ(access_rows(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), 0);
}

TEST_F(BatchChanges, AccessBatchKeepsWhatIsNotGiven) {
  // Someone who has left takes the group of the batch but not its mode: mode 3 is asked for and 0
  // is stored.
  ASSERT_TRUE(db.run("UPDATE users SET employment_status='inactive' WHERE user_no=2"));
  const std::string group = std::to_string(add_group("門組乙"));
  // Empty parts in the list are skipped, so "1,,2," counts two people. A space between numbers is
  // still refused as a format error.
  EXPECT_EQ(said(post(api::save_access_in_batch, form({{"user_nos", "1,,2,"}, {"mode", "3"}, {"group", group}}))),
            "ok:已一次儲存 2 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。");
  EXPECT_EQ(said(post(api::save_access_in_batch, form({{"user_nos", "3"}, {"expire", "none"}}))),
            "ok:已一次儲存 1 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。");
  EXPECT_EQ(said(post(api::save_access_in_batch,
                      form({{"user_nos", "4"}, {"mode", "1"}, {"zone", "0"}, {"group", group}, {"expire", "2031-12-09"}}))),
            "ok:已一次儲存 1 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。");
  const std::string g = group;
  // Persons 1 and 2 keep zone 5 and their expiry, as neither was sent. Person 3 loses only the
  // expiry. Person 4 gets a first row from the four values given, with 2031 stored as 31.
  EXPECT_EQ(access_rows(), "1:3/5/" + g + "/130-1-2 2:0/5/" + g + "/130-1-2 3:1/5/" + std::to_string(all_id()) +
                               "/00-0-0 4:1/0/" + g + "/131-12-9");
  EXPECT_EQ(text("SELECT fp_card_omit||card_fp_omit FROM user_access WHERE user_no=4"), "11");
  // One audit row per batch, not per person, and its target is the number of people: 2, 1 and 1.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(target) FROM auth_audit WHERE action='users_batch_access_save'"), "2,1,1");
}

// An empty id clears the field and "keep" leaves it. Person 1 has a department and a title, person
// 3 only a department, so clearing departments would leave person 3 with neither.
TEST_F(BatchChanges, HrBatchClearsOnlyWhatItMayAndRefusesWhatWouldEmptyBoth) {
  const auto dept = add_hr("hr_departments", "業務");
  const auto title = add_hr("hr_positions", "專員");
  ASSERT_TRUE(people::set_person_assignment(db, 1, dept, title, "2024-01-01", "admin"));
  ASSERT_TRUE(people::set_person_assignment(db, 3, dept, std::nullopt, "2024-01-01", "admin"));
  const std::string clear_dept = form({{"user_nos", "1,2,3"}, {"department_id", ""}, {"position_id", "keep"}});
  EXPECT_EQ(said(post(api::save_hr_in_batch, clear_dept)), "位置 #3：部門與職稱不能同時清空；整批未修改");
  // Person 1 comes before person 3 in the batch and could have been cleared, so the department
  // still being there shows the refusal undid or preceded that change.
  EXPECT_EQ(text("SELECT department_id FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id "
                 "WHERE p.user_no=1"),
            std::to_string(dept));
  EXPECT_EQ(said(post(api::save_hr_in_batch, form({{"user_nos", "1,2"}, {"department_id", ""}, {"position_id", "keep"}}))),
            "ok:已一次儲存 2 位人員；卡機尚未變更。");
  EXPECT_EQ(text("SELECT COALESCE(department_id,'none')||'/'||position_id FROM hr_person_assignments a JOIN "
                 "person_identity p ON p.id=a.person_id WHERE p.user_no=1"),
            "none/" + std::to_string(title));
  // Person 2 had no assignment, which is no reason to refuse, and clearing must not create an
  // empty one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hr_person_assignments a JOIN person_identity p ON p.id=a.person_id "
                  "WHERE p.user_no=2"),
            0);
}

TEST_F(BatchChanges, HrBatchEmploymentStatesWriteHistoryOnlyOnChange) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {form({{"user_nos", "1"}, {"employment_status", "gone"}}), "任職狀態無效"},
      {form({{"user_nos", "1"}, {"employment_status", "inactive"}}), "待離職或已離職需要離職生效日（YYYY-MM-DD）"},
      {form({{"user_nos", "1"}, {"department_id", "x"}}), "部門或職稱無效"},
      {form({{"user_nos", "1"}, {"employment_status", "keep"}}), "請選擇要變更的項目"},
      {form({{"user_nos", " "}, {"employment_status", "active"}}), "請選取 1 到 65,535 位人員"},
      {form({{"user_nos", "1,8"}, {"employment_status", "active"}}), "位置 #8 已不存在；整批未修改"},
  };
  // Inside this loop, text is the expected message and hides the fixture's query helper of the
  // same name.
  for (const auto& [body, text] : refused) EXPECT_EQ(said(post(api::save_hr_in_batch, body)), text) << body;
  EXPECT_EQ(post(api::save_hr_in_batch, form({{"user_nos", "1"}, {"employment_status", "active"}}), {"access"}).status,
            "403 Forbidden");

  EXPECT_EQ(said(post(api::save_hr_in_batch, form({{"user_nos", "1,2"}, {"employment_status", "active"}}))),
            "ok:已一次儲存 2 位人員；卡機尚未變更。");
  EXPECT_EQ(count("SELECT COUNT(*) FROM employment_history"), 0) << "the state they already had";
  EXPECT_EQ(said(post(api::save_hr_in_batch,
                      form({{"user_nos", "2"}, {"employment_status", "inactive"}, {"employment_end", "2024-06-30"}}))),
            "ok:已一次儲存 1 位人員；卡機尚未變更。");
  EXPECT_EQ(text("SELECT old_status||'>'||new_status||' '||COALESCE(new_end,'') FROM employment_history"),
            "active>inactive 2024-06-30");
  EXPECT_EQ(text("SELECT employment_status||' '||employment_end FROM users WHERE user_no=2"), "inactive 2024-06-30");
  // Becoming inactive also sets the access mode to 0. Person 1, saved as active, keeps mode 1.
  EXPECT_EQ(count("SELECT mode FROM user_access WHERE user_no=2"), 0);
  EXPECT_EQ(count("SELECT mode FROM user_access WHERE user_no=1"), 1);
}

}  // namespace
