/*
 * Covers setting one person's card through the API, the preview shown before an upload to the
 * devices, and the choice of numbers for QR cards. A card change carries the card the caller last
 * saw and is stored only while that is still the card on file, so a stale page or a second request
 * cannot overwrite a newer value. The tests read the users row and the audit table afterwards,
 * since a refusal must leave both as they were.
 */
#include "people/card_assignment.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/person_device_routes.h"
#include "people/form_helpers.h"
#include "people/people_fixture.h"
#include "support/api_call.h"

namespace {

using people_test::form;
using people_test::parsed;
using people_test::said;

// Positions 7 and 8 hold cards 777 and 888, so one can be tried against the other. Position 9 has
// none and serves for first assignments.
class CardAssignment : public people_test::PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    person7 = add_person(7, "七號", 777);
    add_person(8, "八號", 888);
    add_person(9, "九號");
    for (std::uint32_t p : {7u, 8u, 9u}) give_access(p, all_id());
  }
  testing_support::ApiReply set_card(const std::string& body, std::vector<std::string> permissions = {"people"}) {
    testing_support::ApiCaller caller(t.path());
    caller.permissions = std::move(permissions);
    return caller.post(api::set_person_card, "/api/user/set-card", body);
  }
  // Joins the numeric tag and the text shown for it, as both must change together. NULLs read as 0
  // and empty, so a person without a card gives "0|".
  std::string card_of(std::uint32_t p) {
    return text("SELECT COALESCE(card_tag,0)||'|'||COALESCE(card_display,'') FROM users WHERE user_no=" +
                std::to_string(p));
  }
  std::int64_t person7 = 0;
};

TEST_F(CardAssignment, EveryRefusalLeavesTheCardAsItWas) {
  const std::string p7 = std::to_string(person7);
  struct Case {
    std::string body;
    std::string said;
  };
  // A card is a decimal number of at most 32 bits or two halves of at most 65535 each, so
  // 4294967296, "2:70000" and "1:99999" fail, and zero is no card. An empty card needs
  // restore_blank and a non-empty expect. Spaces around the number are dropped, so " 888 " is
  // still found to belong to position 8.
  const std::vector<Case> cases = {
      {form({{"user_no", "x"}, {"card", "5"}}), "用戶位置無效"},
      {form({{"user_no", "7"}, {"card", "0"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", "abc"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", "12:abc"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", "0:0"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", "2:70000"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", "1:99999"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", "4294967296"}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", ""}, {"expect", "777"}}), "卡號無效"},
      {form({{"user_no", "7"}, {"card", ""}, {"expect", ""}, {"restore_blank", "1"}}), "卡號無效"},
      {form({{"user_no", "40"}, {"card", "5"}}), "#40 沒有人員"},
      {form({{"user_no", "7"}, {"card", "5"}, {"expect", ""}}), "#7 的卡號已經變成 777，沒有修改；請重新整理"},
      {form({{"user_no", "7"}, {"card", "5"}, {"expect", "777"}, {"person_id", std::to_string(person7 + 50)}}),
       "這個位置的人員已變更，請重新開始接收"},
      {form({{"user_no", "7"}, {"card", " 888 "}, {"expect", "777"}}), "卡號 888 已屬於 #8 八號，沒有填入"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(set_card(c.body)), c.said) << c.body;
  auto r = set_card(form({{"user_no", "7"}, {"card", "5"}, {"expect", "777"}}), {"attendance"});
  EXPECT_EQ(r.status, "403 Forbidden");
  EXPECT_EQ(r.body, "{\"ok\":false,\"msg\":\"沒有權限修改卡號\"}");
  // Checked once after all the refusals. The bodies expect 777, so a change that slipped through
  // would also make the later ones answer differently.
  EXPECT_EQ(card_of(7), "777|777");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), 0);
}

TEST_F(CardAssignment, AssignsRestoresAndKeepsTheSameCard) {
  const std::string body = set_card(form({{"user_no", "9"}, {"card", "1:2"}, {"expect", ""}}), {"access"}).body;
  EXPECT_EQ(body.find("{\"msg\":\"卡號已儲存\",\"ok\":true,\"person\":{"), 0u) << body;
  // The two halves form one number, 1 * 65536 + 2 = 65538, while the text keeps the form that was
  // typed.
  EXPECT_EQ(card_of(9), "65538|1:2");
  // Saving the card already held is accepted, and the expectation may be written in either form:
  // "1:2" here and 65538 below. A person_id that is no number does not refuse the request.
  auto v = parsed(set_card(form({{"user_no", "9"}, {"card", "1:2"}, {"expect", "1:2"}, {"person_id", "junk"}})));
  EXPECT_EQ(v.find("person")->find("card_tag")->text, "65538");
  EXPECT_EQ(said(set_card(form({{"user_no", "9"}, {"card", ""}, {"expect", "65538"}, {"restore_blank", "1"}}))),
            "ok:已還原為未設定卡號");
  EXPECT_EQ(card_of(9), "0|");
  // Three rows for the assignment, the repeat and the restore: saving the same card again is
  // recorded too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='user_card_set' AND target='#9'"), 3);
}

TEST_F(CardAssignment, APositionWaitingForAClearRefusesEveryChange) {
  // A clear still to be done on a device holds the position. The expectation of 777 is right in
  // both requests, so the waiting row alone must block a new card as well as a restore to blank.
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(?1,7,'COM1@1')", person7));
  EXPECT_EQ(said(set_card(form({{"user_no", "7"}, {"card", "5"}, {"expect", "777"}}))),
            "卡號或人員資料已變更，請停止接收後重新開始");
  EXPECT_EQ(said(set_card(form({{"user_no", "7"}, {"card", ""}, {"expect", "777"}, {"restore_blank", "1"}}))),
            "卡號或人員資料已變更，請停止接收後重新開始");
  EXPECT_EQ(card_of(7), "777|777");
}

// Both requests expect position 9 to be blank and bring different cards. The check and the write
// must act as one step, or both would answer that the card was saved and the second would replace
// the first.
TEST_F(CardAssignment, TwoRequestsWithTheSameExpectationOneWins) {
  std::vector<std::string> answers(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of a vector that is never resized, so no lock is
      // needed. The answers are read after both joins.
      answers[i] = said(set_card(form({{"user_no", "9"}, {"card", std::to_string(5000 + i)}, {"expect", ""}})));
    });
  for (auto& th : threads) th.join();
  const int won = (answers[0] == "ok:卡號已儲存") + (answers[1] == "ok:卡號已儲存");
  EXPECT_EQ(won, 1) << answers[0] << " / " << answers[1];
  const std::string stored = card_of(9);
  EXPECT_TRUE(stored == "5000|5000" || stored == "5001|5001") << stored;
}

TEST_F(CardAssignment, PreviewShowsTargetsLastUploadsAndTheBlocker) {
  auto e = add_device("10.0.0.5:1621", 1);
  add_device("10.0.0.5:1621", 2, "H");
  testing_support::ApiCaller caller(t.path());
  const std::string body = caller.post(api::preview_person_upload, "/api", form({{"user_no", "7"}})).body;
  auto v = base::json::parse(body);
  ASSERT_TRUE(v) << body;
  EXPECT_EQ(body.find("{\"ok\":true,\"user_no\":7,\"name\":\"七號\",\"group\":"), 0u) << body;
  EXPECT_LT(body.find("\"last_uploads\":[]"), body.find("\"blocker\":\"\""));
  EXPECT_NE(body.find("\"targets\":[{\"device\":\"10.0.0.5:1621@1\",\"node\":1,\"allowed\":true,\"mode\":1,"
                      "\"mode_byte\":88,\"zone\":0,\"doors\":65535,\"antipassback\":false}"),
            std::string::npos)
      << body;

  // Three attempts for one position: an older and a newer one for this person, and one whose
  // person_id belongs to someone else. The preview must show just the newer one, verified with
  // doors 3, so attempts are matched by person and not by position alone.
  ASSERT_TRUE(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                     "person_id,started_at) VALUES(?1,7,'t',1,65535,'unverified',?2,'2024-01-01 00:00:00'),"
                     "(?1,7,'t',1,3,'verified',?2,'2024-01-02 00:00:00'),(?1,7,'t',1,1,'verified',?2+99,'x')",
                     devices::format_device_key(e), person7));
  // Mode 3 without a PIN does not fail the preview: it still answers with targets and uploads, and
  // the reason goes into blocker, which was empty before.
  ASSERT_TRUE(db.run("UPDATE user_access SET mode=3 WHERE user_no=7"));
  const std::string again = caller.post(api::preview_person_upload, "/api", form({{"user_no", "7"}})).body;
  v = base::json::parse(again);
  EXPECT_NE(again.find("\"last_uploads\":[{\"device\":\"10.0.0.5:1621@1\",\"state\":\"verified\",\"allowed\":true,\"doors\":3,"
            "\"started_at\":\"2024-01-02 00:00:00\",\"operation\":\"write\"}]"),
            std::string::npos)
      << again;
  EXPECT_EQ(v->find("blocker")->text,
            "管制模式是「讀卡加密碼」，但尚未設定開門密碼；請先補設密碼或改為「讀卡即可」，未傳送");
  EXPECT_EQ(said(caller.post(api::preview_person_upload, "/api", form({{"user_no", "40"}}))), "找不到使用者");
}

// The range runs from 65000 * 65536 + 1 to 65535 * 65536 + 65534. Within it the lower half may be
// neither 0 nor 65535, which rules out 65001 * 65536, for example, though it lies between the
// bounds.
TEST_F(CardAssignment, QrNumbersComeFromTheirRangeAndAreFree) {
  for (int i = 0; i < 20; ++i) {
    auto n = people::allocate_qr_card_number(db);
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_GE(*n, 4259840001u);
    EXPECT_LE(*n, 4294967294u);
    EXPECT_NE(*n % 65536, 0u);
    EXPECT_NE(*n % 65536, 65535u);
  }
}

}  // namespace
