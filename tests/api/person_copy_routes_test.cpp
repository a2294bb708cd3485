/*
 * Drives the handler that copies chosen items of one person onto a range of positions, plus a
 * helper that continues employee numbers. SetUp seeds a source with card, access row and profile,
 * a sparse #3 and a bystander #9. Requests go through post, and column then reads the same
 * database file, so a test can compare the answer with what was stored. Without apply=1 a request
 * is a preview that stores nothing, and some steps build on rows stored earlier in the same test.
 */
#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include "api/people_routes.h"
#include "people/person_copy.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;
using testing_support::ApiCaller;

class PersonCopy : public ::testing::Test {
 protected:
  // The source's numbers sit just below a carry. Card tag 65535 is followed by 65536 = 1*65536 +
  // 0, displayed as 00001:00000, and E0099 is followed by E0100. #3 has no card, access row or
  // profile, so it serves both as a target to update and as a source lacking the items asked for.
  void SetUp() override {
    db = schema::open_db(t.path()).value();
    ASSERT_TRUE(db.exec(
        "INSERT INTO users(user_no,name,alias,emp_id,card_tag,card_display,pin,lift_floors) VALUES"
        " (1,'王小明','小明','E0099',65535,'00000:65535',4321,'3,5'),"
        " (3,'舊人','','X1',0,'',777,''),"
        " (9,'外人','','Z9',0,'',0,'');"
        "INSERT INTO user_access(user_no,mode,zone,group_id,patrol,antipassback,expire_enable,expire_y,expire_m,expire_d) "
        " VALUES(1,2,5,(SELECT id FROM access_groups WHERE builtin='all'),1,1,1,27,12,31);"
        "INSERT INTO legacy_user_profiles(user_no,gender,birthday,national_id,phone,email,address,car_no) "
        " VALUES(1,1,'1990-01-01','A123456789','0912','a@example.com','台北','ABC-1')"));
  }
  // The status is kept aside in last_status because only the parsed body is returned. A reply that
  // is not JSON makes parse throw, which fails the test.
  Json post(const std::string& body, ApiCaller caller) {
    const auto reply = caller.post(api::copy_person_to_range, "/api/user/copy-range", body);
    last_status = reply.status;
    return Json::parse(reply.body);
  }
  Json post(const std::string& body) { return post(body, ApiCaller(t.path())); }
  // Reads only the first column, so queries join several fields with || into one text. In SQL one
  // NULL operand makes the whole joined text NULL, which is why fields that may be NULL are
  // wrapped in COALESCE.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    const auto rows = db.query_rows(sql).value();
    for (const auto& row : rows) out.push_back(row[0].is_null() ? "NULL" : row[0].type == db::Value::Type::Text ? row[0].s : std::to_string(row[0].i));
    return out;
  }
  // Declared before db so that db, destroyed in reverse order, is gone while t still exists.
  testing_support::TempDb t;
  db::Db db;
  std::string last_status;
};

// Range size counts the source's own position: 1 to 5001 is 5001 positions and is refused, though
// only 5000 of them would be targets. The item list ",," holds nothing but empty names and counts
// as no choice. The last rows ask for items the source itself lacks.
TEST_F(PersonCopy, RequestsAreReadBeforeAnythingRuns) {
  struct Case {
    const char* body;
    const char* msg;
  } cases[] = {
      {"from=1&to=2&items=card", "來源用戶位置須為 1～65535"},
      {"source=1&from=0&to=2&items=card", "開始位置須為 1～65535"},
      {"source=1&from=1&to=65536&items=card", "結束位置須為 1～65535"},
      {"source=1&from=5&to=4&items=card", "開始位置不可大於結束位置"},
      {"source=1&from=1&to=5001&items=card", "一次最多設定 5000 個用戶位置，請縮小範圍"},
      {"source=1&from=1&to=3&items=card,cards", "不認得的項目：cards"},
      {"source=1&from=1&to=3&items=,,", "請勾選要複製的項目"},
      {"source=1&from=1&to=1&items=card", "範圍內只有這位人員自己"},
      {"source=2&from=1&to=3&items=card", "找不到這位人員，請重新整理"},
      {"source=3&from=1&to=3&items=card", "這位人員沒有卡號，無法依序產生卡號"},
      {"source=3&from=1&to=4&items=zone", "這位人員還沒有通行設定，無法複製管制模式、時段、門組或期限"},
      {"source=3&from=1&to=4&items=dept", "這位人員沒有部門或職稱，無法複製"},
      {"source=1&from=1&to=4&items=attendance", "這位人員今天沒有指派考勤方案，無法複製考勤組別"},
  };
  // Whole objects are compared, so a refusal may carry no member besides ok and msg.
  for (const auto& c : cases) EXPECT_EQ(post(c.body), (Json{{"ok", false}, {"msg", c.msg}})) << c.body;
  // Changes the source for the rest of this test; the requests below avoid or are refused before
  // the name item's numbering.
  ASSERT_TRUE(db.run("UPDATE users SET emp_id='ABC' WHERE user_no=1"));
  EXPECT_EQ(post("source=1&from=1&to=3&items=name")["msg"],
            "這位人員的工號結尾不是數字，無法依序遞增；請先修改工號或不要勾選「姓名＋別名＋工號」");

  // Card and zone need no more than the access permission, while name does. One item beyond the
  // caller's permissions refuses the whole request, and a repeated item is harmless.
  ApiCaller access_only(t.path());
  access_only.permissions = {"access"};
  EXPECT_EQ(post("source=1&from=1&to=3&items=card,name", access_only)["msg"], "沒有權限設定勾選的項目");
  EXPECT_EQ(last_status, "403 Forbidden");
  EXPECT_EQ(post("source=1&from=1&to=3&items=card,card,zone", access_only)["ok"], true);
}

// Positions 1 to 4 leave targets 2, 3 and 4, because the source is skipped and uses up no number:
// the tags are 65536 to 65538. #3 exists and is the one update; 2 and 4 are created.
TEST_F(PersonCopy, PreviewContinuesNumbersAndOnlyApplyOneWrites) {
  const std::string body = "source=1&from=1&to=4&items=card,card,,name";
  // Only the exact value 1 applies, so "true" is still a preview, and the user count below stays
  // at 3.
  Json preview = post(body + "&apply=true");
  EXPECT_EQ(preview["ok"], true);
  EXPECT_EQ(preview["user_nos"], Json::array({2, 3, 4}));
  EXPECT_EQ(preview["card_first"], "00001:00000");
  EXPECT_EQ(preview["card_last"], "00001:00002");
  EXPECT_EQ(preview["emp_first"], "E0100");
  EXPECT_EQ(preview["emp_last"], "E0102");
  EXPECT_EQ(preview["create"], 2);
  EXPECT_EQ(preview["update"], 1);
  EXPECT_FALSE(preview.contains("msg"));
  EXPECT_EQ(column("SELECT COUNT(*) FROM users"), std::vector<std::string>{"3"});

  const Json applied = post(body + "&apply=1");
  EXPECT_EQ(applied["msg"], "已設定 3 位（更新 1、新增 2）；只存在電腦，寫入卡機請按「同步卡機」");
  // The PINs show what is left alone: #3 keeps 777, and new people get 0 rather than the source's
  // 4321.
  EXPECT_EQ(column("SELECT card_tag||' '||card_display||' '||emp_id||' '||name||' '||pin FROM users WHERE user_no BETWEEN 2 AND 4"),
            (std::vector<std::string>{"65536 00001:00000 E0100 王小明 0", "65537 00001:00001 E0101 王小明 777",
                                      "65538 00001:00002 E0102 王小明 0"}));
  // New people get the default access settings; the existing one without settings stays without.
  EXPECT_EQ(column("SELECT user_no||':'||mode||':'||zone FROM user_access WHERE user_no<>1 ORDER BY user_no"),
            (std::vector<std::string>{"2:1:0", "4:1:0"}));
  EXPECT_EQ(column("SELECT COUNT(*) FROM person_identity WHERE user_no IN (2,4) AND retired_at IS NULL"), std::vector<std::string>{"2"});
  // The items are recorded without the duplicate and the empty name, and the outcome is the number
  // of people set.
  EXPECT_EQ(column("SELECT target||' '||outcome FROM auth_audit WHERE action='person_copy_range'"),
            std::vector<std::string>{"#1 → 1-4 card,name 3"});
}

TEST_F(PersonCopy, AnyConflictOutsideTheBatchRefusesTheWholeBatch) {
  // The batch gives #2 tag 65536 and E0100, and #3 tag 65537 and E0101. So #9 really collides on
  // E0101, while #3 gives up tag 65536 within the same batch.
  ASSERT_TRUE(db.exec("UPDATE users SET emp_id='E0101' WHERE user_no=9; UPDATE users SET card_tag=65536 WHERE user_no=3"));
  const Json answer = post("source=1&from=1&to=4&items=card,name&apply=1");
  EXPECT_EQ(answer["ok"], false);
  // The card held by #3 is no conflict: #3 is in the batch and gets another number.
  EXPECT_EQ(answer["problems"], Json::array({"工號 E0101（給 #3）已屬於 #9 外人"}));
  EXPECT_EQ(answer["msg"], "有卡號或工號和其他人員重複，整批未儲存");
  EXPECT_EQ(column("SELECT COUNT(*) FROM users"), std::vector<std::string>{"3"});
  EXPECT_EQ(post("source=1&from=1&to=4&items=card,name")["msg"], "有卡號或工號和其他人員重複，整批不會儲存；請調整範圍或取消勾選");

  // 4294967294 is 2^32 - 2. Target 2 would get 4294967295, but target 3 would need 2^32, which no
  // longer fits 32 bits, so no numbers are proposed at all.
  ASSERT_TRUE(db.exec("UPDATE users SET card_tag=4294967294 WHERE user_no=1"));
  const Json overflow = post("source=1&from=1&to=3&items=card");
  EXPECT_EQ(overflow["problems"], Json::array({"卡號超出範圍，請縮小範圍"}));
  EXPECT_EQ(overflow["card_first"], nullptr);
}

// An access item changes just its own field on a person who already has a row; a person without
// one receives the full source row.
TEST_F(PersonCopy, AccessAndProfileItemsCopyOnlyTheirFields) {
  ASSERT_TRUE(db.exec("UPDATE users SET employment_status='inactive' WHERE user_no=9;"
                      "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(9,3,1,(SELECT id FROM access_groups WHERE builtin='all'))"));
  ASSERT_EQ(post("source=1&from=3&to=9&items=zone,identity&apply=1")["ok"], true);
  // #3 had no settings: it takes the source's whole row; #9 keeps its own but, having left, loses access.
  EXPECT_EQ(column("SELECT user_no||':'||mode||':'||zone||':'||patrol||':'||expire_y||':'||pwd_change FROM user_access "
                   "WHERE user_no IN (3,9) ORDER BY user_no"),
            (std::vector<std::string>{"3:2:5:1:27:0", "9:0:5:0:0:0"}));
  // The identity item brings gender and national id, but birthday is not part of it and stays
  // NULL.
  EXPECT_EQ(column("SELECT COALESCE(gender,'-')||' '||COALESCE(national_id,'-')||' '||COALESCE(birthday,'-') "
                   "FROM legacy_user_profiles WHERE user_no=3"),
            std::vector<std::string>{"1 A123456789 -"});

  // A source without a profile is not refused, unlike one without a card or access row; the
  // contact fields simply come out NULL.
  ASSERT_TRUE(db.exec("DELETE FROM legacy_user_profiles WHERE user_no=1"));
  ASSERT_EQ(post("source=1&from=1&to=3&items=contact&apply=1")["ok"], true);
  EXPECT_EQ(column("SELECT COALESCE(email,'NULL')||COALESCE(phone,'NULL')||COALESCE(address,'NULL') FROM legacy_user_profiles "
                   "WHERE user_no=3"),
            std::vector<std::string>{"NULLNULLNULL"});
}

// The source's own zone is 5, so retiring index 5 makes the copied value invalid at the time of
// writing.
TEST_F(PersonCopy, ARetiredZoneIsRefusedInWordsAndNothingIsWritten) {
  ASSERT_TRUE(db.exec("INSERT INTO timezone_retired(idx) VALUES(5)"));
  const Json answer = post("source=1&from=3&to=3&items=zone&apply=1");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["msg"], "所選時段已移除，請重新載入人員並改選有效時段");
  EXPECT_EQ(column("SELECT COUNT(*) FROM user_access WHERE user_no=3"), std::vector<std::string>{"0"});
}

// The largest accepted range. The last of 4999 targets gets 65535 + 4999 = 70534 = 65536 + 4998,
// hence 00001:04998.
TEST_F(PersonCopy, FiveThousandPositionsIncludingTheSourceAreAccepted) {
  const Json answer = post("source=1&from=1&to=5000&items=card");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["targets"], 4999);
  EXPECT_EQ(answer["card_last"], "00001:04998");
}

// Leading zeros keep the width until the digits outgrow it: "0099" becomes "0100", but "9" becomes
// "10". Without trailing digits, or when the sum passes 2^128 - 1, there is no next number.
TEST(PersonCopyNumbers, EmployeeNumbersContinueTheirTrailingDigits) {
  struct Case {
    const char* emp;
    std::uint64_t offset;
    std::optional<std::string> next;
  } cases[] = {{"E0099", 1, "E0100"}, {"A9", 1, "A10"}, {"A-007", 2, "A-009"}, {"ABC", 1, std::nullopt},
               {"", 1, std::nullopt}, {"999", 1, "1000"},
               {"X340282366920938463463374607431768211455", 1, std::nullopt},  // 2^128 - 1 + 1
               {"X340282366920938463463374607431768211454", 1, "X340282366920938463463374607431768211455"}};
  for (const auto& c : cases) EXPECT_EQ(people::next_emp_id(c.emp, c.offset), c.next) << c.emp;
}

}  // namespace
