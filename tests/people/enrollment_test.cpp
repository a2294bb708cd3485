/*
 * Calls the enrollment handlers directly and checks their JSON, their messages and the rows they
 * leave behind. The fixture provides two devices and two people with access, and tests add upload
 * attempts, events and unfinished work that decide what a handler answers. A card change takes two
 * calls: preview returns a token, and apply must bring it back with the same list. If the cards or
 * devices changed in between, apply refuses and queues nothing.
 */
#include "people/enrollment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/enroll_routes.h"
#include "event/collection_fixture.h"
#include "people/form_helpers.h"
#include "people/people_fixture.h"
#include "support/api_call.h"

namespace {

using people_test::form;
using people_test::parsed;
using people_test::said;
using namespace std::chrono_literals;

// a and b are device keys in address@node form. p7 and p8 are person ids, which are separate from
// the positions 7 and 8; requests carry both, so a position that has passed to someone else can be
// noticed.
class Enrollment : public people_test::PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    // Both devices share one address and differ only in node, so a lookup that ignored the node
    // would mix them up.
    a = devices::format_device_key(add_device("10.0.0.7:1621", 1));
    b = devices::format_device_key(add_device("10.0.0.7:1621", 2));
    p7 = add_person(7, "七號", 777);
    p8 = add_person(8, "八號", 888);
    give_access(7, all_id());
    give_access(8, all_id());
  }
  testing_support::ApiReply get(api::Handler h, const std::string& target) {
    testing_support::ApiCaller caller(t.path());
    return caller.get(h, target);
  }
  testing_support::ApiReply post(api::Handler h, const std::string& body) {
    testing_support::ApiCaller caller(t.path());
    return caller.post(h, "/api", body);
  }
  // A verified attempt is what makes a device count for a person in the preview. ASSERT in this
  // helper ends only the helper, not the calling test.
  void uploaded(std::int64_t person, std::uint32_t user_no, const std::string& key) {
    ASSERT_TRUE(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                       "person_id) VALUES(?1,?2,'t',1,65535,'verified',?3)",
                       key, user_no, person));
  }
  // An empty display falls back to the card number in decimal. The event time is the same for each
  // row, so newest-first results have to come from insertion order.
  void add_event(const std::string& key, std::uint32_t card, const std::string& display = "") {
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,card_tag,card_display,"
                       "source_device,device_name_snapshot) VALUES(1,'2024-05-01 08:00:00',11,'允許｜刷卡',?1,?2,?3,'')",
                       card, display.empty() ? std::to_string(card) : display, key));
  }
  // A row is position, person id, the card expected there now and the card to store, where 0 takes
  // the card away. {7, p7, 777, 0} asks to clear card 777 from position 7.
  std::string entries(std::initializer_list<std::array<std::int64_t, 4>> rows) {
    std::string out;
    for (const auto& r : rows) out += fmt::format("{}[{},{},{},{}]", out.empty() ? "" : ",", r[0], r[1], r[2], r[3]);
    return "[" + out + "]";
  }
  std::string a, b;
  std::int64_t p7 = 0, p8 = 0;
};

TEST_F(Enrollment, SwipesCollectedFromTheSimulatorAppearAfterTheCursor) {
  sim::Simulator line(sim::options_with({{1, sim::Series::E}}));
  const std::string key = devices::format_device_key(add_device(line.tcp_endpoint(), 1));
  // Without a since parameter the cursor starts at 0, and a device without events gives an empty
  // list rather than an error.
  EXPECT_EQ(get(api::read_enroll_swipes, "/api/enroll?device=" + key).body,
            "{\"ok\":true,\"since\":0,\"cards\":[]}");
  for (int i = 0; i < 3; ++i) line.queue_event(1, sim::make_event(collection_test::nth_event(i)));
  auto no_card = collection_test::nth_event(3);
  // This event is collected, so the wait below counts four rows, but with card 0 it must not
  // appear among the swipes, which number three.
  no_card.card = 0;
  line.queue_event(1, sim::make_event(no_card));
  // 100001 is the card of the second queued event, so that swipe should carry person 8's number
  // and name.
  ASSERT_TRUE(db.run("UPDATE users SET card_tag=100001 WHERE user_no=8"));
  {
    // The inner block ends the worker's lifetime before the handlers are called. Collection runs
    // on another thread, so the row count is polled for up to 30 seconds.
    collection_test::WorkerThread worker(t.path(), line.tcp_endpoint());
    ASSERT_TRUE(collection_test::eventually([&] { return count("SELECT COUNT(*) FROM access_events") == 4; }, 30s));
  }
  auto v = parsed(get(api::read_enroll_swipes, "/api/enroll?device=" + key + "&since=0"));
  const auto& cards = v.find("cards")->array;
  ASSERT_EQ(cards.size(), 3u) << base::json::dump(v);
  EXPECT_EQ(cards[0].find("card_tag")->text, "100000");
  EXPECT_TRUE(cards[0].find("user_no")->is_null());
  EXPECT_EQ(cards[0].find("user_name")->text, "");
  EXPECT_EQ(cards[1].find("user_no")->text, "8");
  EXPECT_EQ(cards[1].find("user_name")->text, "八號");
  // The display splits the card at 65536: 100001 = 1 * 65536 + 34465.
  EXPECT_EQ(cards[1].find("card")->text, "1:34465");
  // Copied as a string because assigning to v below invalidates cards, which refers into it. The
  // cursor is exclusive: passing the second id leaves only the third swipe.
  const std::string after = cards[1].find("id")->text;
  v = parsed(get(api::read_enroll_swipes, "/api/enroll?device=" + key + "&since=" + after));
  EXPECT_EQ(v.find("cards")->array.size(), 1u);
  // since repeats the cursor that was sent; it does not move on to the last id returned.
  EXPECT_EQ(v.find("since")->text, after);

  EXPECT_EQ(said(get(api::read_enroll_swipes, "/api/enroll?device=COM9@1&since=0")), "請選擇使用中的卡機");
  EXPECT_EQ(said(get(api::read_enroll_swipes, "/api/enroll?device=" + key + "&since=x")), "起點無效");
}

TEST_F(Enrollment, SwipesComeAtMostTwoHundredAtATime) {
  for (int i = 0; i < 250; ++i) add_event(a, 5000 + static_cast<std::uint32_t>(i));
  // Neither this card number nor the swipe on b may be listed: 250 cards remain, which come as 200
  // and then 50.
  add_event(a, 4294967295u);
  add_event(b, 9);
  auto first = parsed(get(api::read_enroll_swipes, "/api/enroll?device=" + a + "&since=0"));
  const auto& cards = first.find("cards")->array;
  ASSERT_EQ(cards.size(), 200u);
  EXPECT_EQ(cards.front().find("card_tag")->text, "5000");
  // Pages run from the oldest swipe on, so the last id of one page is the cursor for the next.
  auto rest = parsed(get(api::read_enroll_swipes, "/api/enroll?device=" + a + "&since=" + cards.back().find("id")->text));
  EXPECT_EQ(rest.find("cards")->array.size(), 50u);
}

// A card equal to its position number is shown, another card becomes null, and no card becomes an
// empty string. A stored display that does not fit, such as A16, is replaced by the computed
// 0:00016.
TEST_F(Enrollment, PositionListsFollowTheirCardRules) {
  add_person(12, "保留", 12);
  ASSERT_TRUE(db.run("UPDATE users SET card_display='0:00012' WHERE user_no=12"));
  add_person(13, "保留二", 13);
  add_person(16, "保留三", 16);
  ASSERT_TRUE(db.run("UPDATE users SET card_display='A16' WHERE user_no=16"));
  add_person(14, "他卡", 70000);
  add_person(15, "無卡", 0);
  add_person(20, "離開");
  vacate(20, {"COM1@1"});
  // An identity without a users row still blocks its position, so 21 is listed beside the vacated
  // 20.
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(21)"));
  const std::string positions = get(api::list_enroll_positions, "/api/enroll/positions").body;
  EXPECT_EQ(positions.find("{\"blocked\":[20,21],\"capacity\":5000,\"ok\":true,\"users\":["), 0u) << positions;
  EXPECT_NE(positions.find("{\"alias\":\"\",\"card\":\"0:00012\",\"name\":\"保留\""), std::string::npos);
  EXPECT_NE(positions.find("{\"alias\":\"\",\"card\":\"13\",\"name\":\"保留二\""), std::string::npos);
  EXPECT_NE(positions.find("{\"alias\":\"\",\"card\":\"0:00016\",\"name\":\"保留三\""), std::string::npos);
  EXPECT_NE(positions.find("{\"alias\":\"\",\"card\":null,\"name\":\"他卡\""), std::string::npos);
  EXPECT_NE(positions.find("{\"alias\":\"\",\"card\":\"\",\"name\":\"無卡\""), std::string::npos);
  // Only people whose card equals their position are listed here; 70000 at position 14 and card 0
  // at 15 are left out.
  EXPECT_EQ(get(api::list_reserved_positions, "/api/enroll/reserved").body,
            "{\"ok\":true,\"users\":[{\"alias\":\"\",\"card\":\"0:00012\",\"name\":\"保留\",\"user_no\":12},"
            "{\"alias\":\"\",\"card\":\"13\",\"name\":\"保留二\",\"user_no\":13},"
            "{\"alias\":\"\",\"card\":\"0:00016\",\"name\":\"保留三\",\"user_no\":16}]}");

  add_event(a, 424242, "6:31538");  // seen long ago, then 6000 other events
  // These swipes use person 7's registered card, so they add nothing to the list themselves but
  // push the older unknown card out of the range searched.
  for (int i = 0; i < 6000; ++i) add_event(a, 777);
  for (std::uint32_t c = 1; c <= 12; ++c) add_event(b, 90000 + c);
  // 90001 was already swiped on b. The newer swipe puts it first with its own device and display,
  // and the twelve unknown cards are cut to ten.
  add_event(a, 90001, "1:24465");
  const std::string unregistered = get(api::list_unregistered_cards, "/api/enroll/unregistered").body;
  auto v = base::json::parse(unregistered);
  ASSERT_TRUE(v) << unregistered;
  const auto& cards = v->find("cards")->array;
  ASSERT_EQ(cards.size(), 10u);
  EXPECT_EQ(base::json::dump(cards[0]),
            "{\"card\":\"1:24465\",\"device\":\"卡機 " + a + "\",\"time\":\"2024-05-01 08:00:00\"}");
  EXPECT_EQ(cards[1].find("card")->text, "90012");
  EXPECT_EQ(unregistered.find("6:31538"), std::string::npos);
}

TEST_F(Enrollment, PreviewThenApplyQueuesOneJobWithItsCounts) {
  uploaded(p7, 7, a);
  uploaded(p7, 7, b);
  uploaded(p8, 8, a);
  // Marks b as unreachable, so its share of the work should be counted as offline instead of
  // queued.
  ASSERT_TRUE(db.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", b));
  const std::string list = entries({{7, p7, 777, 0}, {8, p8, 888, 999}});
  auto preview = parsed(post(api::preview_enroll_cards, form({{"entries", list}})));
  ASSERT_TRUE(preview.find("ok")->boolean) << base::json::dump(preview);
  EXPECT_EQ(base::json::dump(*preview.find("users")),
            "[{\"devices\":[\"卡機 " + a + "\",\"卡機 " + b + "\"],\"name\":\"七號\",\"user_no\":7},"
            "{\"devices\":[\"卡機 " + a + "\"],\"name\":\"八號\",\"user_no\":8}]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 0) << "a preview writes nothing";

  // A missing token gets the same answer as an outdated one.
  EXPECT_EQ(said(post(api::apply_enroll_cards, form({{"entries", list}}))), "本次卡號或卡機範圍已變更，請重新預覽");
  const std::string body =
      post(api::apply_enroll_cards, form({{"entries", list}, {"token", preview.find("token")->text}})).body;
  auto applied = base::json::parse(body);
  ASSERT_TRUE(applied) << body;
  EXPECT_EQ(body.find("{\"job\":"), 0u) << body;
  EXPECT_EQ(applied->find("msg")->text, "卡號已更新，人員資料已保留");
  // Two pieces of work go to a, the clear for 7 and the record for 8. The third, clearing 7 on b,
  // is the offline one.
  EXPECT_EQ(applied->find("queued")->text, "2");
  EXPECT_EQ(applied->find("offline")->text, "1");
  // Clearing stores card 0 with an empty display, while 999 gets the computed form 0:00999.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(card_tag||'|'||card_display,' ') FROM (SELECT * FROM users WHERE user_no IN "
                 "(7,8) ORDER BY user_no)"),
            "0| 999|0:00999");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(kind||'@'||device_key,' ') FROM (SELECT * FROM apply_items ORDER BY id)"),
            "clear@" + a + " person@" + a);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(device_key||':'||status||':'||pending,' ') FROM (SELECT * FROM "
                 "apply_run_devices ORDER BY device_key)"),
            a + ":queued:2 " + b + ":offline:1");
  // Both removals are recorded, including the one for offline b, which has no apply item; the
  // pending row is what keeps that work known.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_clear WHERE person_id=" + std::to_string(p7) + " AND state='pending'"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='enroll_card_restore'"), 2);
}

TEST_F(Enrollment, AnApplyAfterAnotherCardMachineChangedIsRefused) {
  uploaded(p7, 7, a);
  const std::string list = entries({{7, p7, 777, 0}});
  const std::string token = parsed(post(api::preview_enroll_cards, form({{"entries", list}}))).find("token")->text;
  // The list is unchanged, but a further device now holds person 7, so the token no longer
  // matches. The card must stay 777 and no job may be created.
  uploaded(p7, 7, b);
  EXPECT_EQ(said(post(api::apply_enroll_cards, form({{"entries", list}, {"token", token}}))),
            "本次卡號或卡機範圍已變更，請重新預覽");
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 0);
  EXPECT_EQ(text("SELECT card_tag FROM users WHERE user_no=7"), "777");
}

TEST_F(Enrollment, BatchCardChangeRefusals) {
  std::string many = "[";
  // 5001 rows is one more than the capacity of 5000 that the positions list reports.
  for (int i = 1; i <= 5001; ++i) many += fmt::format("{}[{},1,0,0]", i > 1 ? "," : "", i);
  many += "]";
  ASSERT_TRUE(db.run("INSERT INTO apply_jobs(label) VALUES('x')"));
  struct Case {
    std::string list;
    std::string said;
  };
  // The cases go from shape to content: unreadable rows first, then lists that break a rule as a
  // whole (too long, a position twice, one new card for two people, an unusable card number), then
  // rows that do not match the stored person or change nothing.
  const std::vector<Case> cases = {
      {"", "本次人員清單無效"},
      {"[[7,1,777]]", "本次人員清單無效"},
      {"[{\"user_no\":7,\"person_id\":1,\"expected\":\"777\",\"card\":0}]", "本次人員清單無效"},
      {many, "請核對本次用戶位置清單"},
      {entries({{7, p7, 777, 0}, {7, p7, 777, 5}}), "請核對本次用戶位置清單"},
      {entries({{7, p7, 777, 5}, {8, p8, 888, 5}}), "請核對本次用戶位置清單"},
      {entries({{7, p7, 777, 4294967295}}), "請核對本次用戶位置清單"},
      {entries({{7, p7, 777, 777}}), "位置 7 的人員或卡號已變更，請核對後再操作"},
      {entries({{7, p8, 777, 0}}), "位置 7 的人員或卡號已變更，請核對後再操作"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(post(api::preview_enroll_cards, form({{"entries", c.list}}))), c.said) << c.list;

  // Unfinished work blocks a position: an open apply item stops 8, and a pending removal stops 7.
  // Each refusal names the position concerned.
  ASSERT_TRUE(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,kind) VALUES(1,8,?1,'f','person')", a));
  EXPECT_EQ(said(post(api::preview_enroll_cards, form({{"entries", entries({{8, p8, 888, 0}})}}))),
            "位置 8 有卡機工作尚未完成，請先到同步卡機核對");
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(?1,7,?2)", p7, a));
  EXPECT_EQ(said(post(api::preview_enroll_cards, form({{"entries", entries({{7, p7, 777, 0}})}}))),
            "位置 7 的卡機移除還沒完成，請先核對");

  // The removal has to go first, or its refusal would hide the one about the card's other owner.
  ASSERT_TRUE(db.run("DELETE FROM pending_clear"));
  add_person(9, "九號", 555);
  const std::string restore = entries({{7, p7, 777, 555}});
  // Preview still gives a token although card 555 belongs to person 9; it is apply that refuses.
  // The one job counted afterwards is the row inserted at the start of the test.
  const std::string token = parsed(post(api::preview_enroll_cards, form({{"entries", restore}}))).find("token")->text;
  EXPECT_EQ(said(post(api::apply_enroll_cards, form({{"entries", restore}, {"token", token}}))),
            "位置 7 的原卡號已登記給其他人員");
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 1);
}

TEST_F(Enrollment, RenameAndLookUpOnePosition) {
  const std::string id = std::to_string(p7);
  EXPECT_EQ(said(post(api::rename_enrolled_person,
                      form({{"user_no", "7"}, {"person_id", id}, {"expected", "七號"}, {"name", std::string(81, 'x')}}))),
            "姓名請填 1～80 個字");
  EXPECT_EQ(said(post(api::rename_enrolled_person, form({{"person_id", id}, {"expected", "七號"}, {"name", "新"}}))),
            "Query returned no rows");
  // expected holds the name the caller last saw. If the stored name differs, the rename is refused
  // instead of overwriting someone else's edit.
  EXPECT_EQ(said(post(api::rename_enrolled_person,
                      form({{"user_no", "7"}, {"person_id", id}, {"expected", "別人"}, {"name", "新"}}))),
            "人員或姓名已被修改，請重新核對");
  // Surrounding spaces are trimmed before storing, so "  小七 " is saved as "小七".
  const std::string body =
      post(api::rename_enrolled_person, form({{"user_no", "7"}, {"person_id", id}, {"expected", "七號"}, {"name", "  小七 "}}))
          .body;
  EXPECT_EQ(body.find("{\"ok\":true,\"person\":{\"alias\":"), 0u) << body;
  EXPECT_EQ(text("SELECT name FROM users WHERE user_no=7"), "小七");

  // Position 0 means none given, so the card decides. With a real position the card is ignored: 7
  // together with card 888 returns person 7, not 8.
  EXPECT_NE(get(api::read_enroll_person, "/api/enroll/person?user_no=0&card_tag=888").body.find("\"user_no\":8"),
            std::string::npos);
  EXPECT_NE(get(api::read_enroll_person, "/api/enroll/person?user_no=7&card_tag=888").body.find("\"user_no\":7"),
            std::string::npos);
  // With neither parameter the handler reports an invalid card, whereas a well-formed card nobody
  // holds gives the no-rows message.
  EXPECT_EQ(get(api::read_enroll_person, "/api/enroll/person").body, "{\"ok\":false,\"msg\":\"卡號無效\"}");
  EXPECT_EQ(said(get(api::read_enroll_person, "/api/enroll/person?card_tag=123")), "Query returned no rows");
}

}  // namespace
