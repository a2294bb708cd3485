/*
 * Checks how explain_access_event accounts for a refused swipe from the state of the database at
 * the time of the question. The fixture sets up one card machine and two groups; helpers then add
 * people, refusals and upload attempts, and why() turns the answer into parsed JSON. The first
 * tests walk through the reasons found in the person, card and group data. Later ones keep the
 * swipe fixed and change the upload attempts or the machine around it, which changes the answer.
 */
#include "access_log/why.h"

#include <gtest/gtest.h>

#include <string>

#include "access/door_groups.h"
#include "access_log/log_fixture.h"
#include "devices/device_records.h"
#include "http/answers.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"

namespace {

using access_log_test::Ev;
namespace json = base::json;

// The two constants belong together: the key must equal what add_device builds from this address
// and node 1, since refusals and attempts refer to the machine by it.
constexpr const char* kAddress = "10.0.0.5:1621";
constexpr const char* kKey = "10.0.0.5:1621@1";

class WhyRefused : public access_log_test::LogDb {
 protected:
  void SetUp() override {
    LogDb::SetUp();
    // The machine name and the door name differ on purpose of the texts: the expected answers
    // quote the door name.
    add_device(kAddress, 1, "大門機", "大門");
    auto all = access_rights::all_access_group_id(db);
    ASSERT_TRUE(all) << all.error().display();
    // The all-access group is looked up, while the office group is inserted with no devices, so
    // its members have no right to the door unless a test adds one.
    all_group = *all;
    ASSERT_TRUE(db.run("INSERT INTO access_groups(name) VALUES('行政')"));
    office = db.last_insert_rowid();
  }

  // A person with a card and access settings.
  void person(std::uint32_t user_no, const std::string& name, std::int64_t group, int mode = 1, int pin = 0,
              std::optional<std::int64_t> card = 5000) {
    // The users row has to come first: the UPDATE below would match nothing, without an error, if
    // the person did not exist. A pin of 0 serves as no PIN in these tests.
    add_person(user_no, name, card);
    ASSERT_TRUE(db.run("UPDATE users SET pin=?2 WHERE user_no=?1", user_no, pin));
    ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,0,?3)", user_no, mode, group));
  }

  // Writes a refusal created at noon on 2025-03-01, the moment around which the attempts of the
  // sync test are dated: 02-27 lies before it, 03-03 after it.
  std::int64_t refusal(int code, std::int64_t user_no, std::optional<std::int64_t> card = {},
                       std::optional<std::string> device = std::string(kKey)) {
    Ev e;
    e.created_at = "2025-03-01 12:00:00";
    e.func_code = code;
    e.event_name = "拒絕｜x";
    e.user_no = user_no;
    e.card_tag = card;
    // Assigned even when empty, which replaces the default of Ev with NULL and gives a record
    // without a card machine.
    e.source_device = device;
    return add_event(e);
  }

  // A finished upload attempt of the person's live identity on the card machine.
  void attempt(std::uint32_t user_no, const std::string& state, const std::optional<std::string>& fingerprint,
               const std::string& finished_at) {
    // The identity id comes from the SELECT, so the person must have a live identity; without one
    // the statement succeeds but inserts no row. Start and finish share one time, and 65535 sets
    // all sixteen door bits.
    ASSERT_TRUE(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                       "started_at,finished_at,person_id,fingerprint) SELECT ?1,?2,'t',1,65535,?3,?4,?4,id,?5 "
                       "FROM person_identity WHERE user_no=?2 AND retired_at IS NULL",
                       kKey, user_no, state, finished_at, fingerprint));
  }

  // The fingerprint that the person's record on the card machine gives today.
  std::string current_fingerprint(std::uint32_t user_no) {
    // Takes the fingerprint from the same plan and function as the code under test would need, so
    // the tests hold no fixed fingerprint that a change of record format would outdate.
    auto active = devices::list_active_devices(db);
    auto plan = people::load_device_user_record(db, *active, user_no);
    EXPECT_TRUE(plan) << plan.error().text;
    for (const auto& e : plan->entries)
      if (devices::format_device_key(e.address, e.node) == kKey) return jobs::apply_item_fingerprint(*plan, e);
    // Reached when the person's plan has no entry for this machine.
    return {};
  }

  // Sends the answer through its text form and parses it again, so the tests see the JSON as
  // written out. A failed explanation marks the test as failed and yields an empty value.
  json::Value why(std::int64_t id) {
    auto v = access_log::explain_access_event(db, id);
    EXPECT_TRUE(v) << v.error().text;
    return v ? json::parse(http::document_text(std::move(*v))).value_or(json::Value{}) : json::Value{};
  }

  std::int64_t all_group = 0, office = 0;
};

TEST_F(WhyRefused, TheCaseIsDecidedInItsFixedOrder) {
  // People made with the default card all share number 5000. The refusals below carry either no
  // card or card 123, so they are matched by user_no or by a card that nobody here holds.
  person(3, "陳三", office, 1);           // group without this door
  person(4, "林四", all_group, 0);        // not allowed to pass
  person(6, "王六", all_group, 3, 0);     // card and PIN without a PIN
  person(8, "張八", all_group, 1, 0, std::nullopt);  // no card: cannot be written
  add_person(9, "黃九");                   // no access settings
  // The group now lists the machine, but with no door bit set; this must give the same answer as a
  // group that does not list it.
  ASSERT_TRUE(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,0)", office, kKey));
  // Persons 3 and 5 make up the two members that the add_group action reports further down.
  person(5, "吳五", office, 1);  // a second member of the group

  // Each refusal is inserted while the array is being initialised, so the people and group rows
  // above must already be in place.
  struct Case {
    const char* what;
    std::int64_t id;
    const char* which;
    const char* text;
    const char* action;  // empty for none
    std::int64_t person;  // 0 for none
  } cases[] = {
      {"no card machine", refusal(5, 3, {}, std::nullopt), "other", "這筆紀錄沒有可辨識的卡機，無法判斷原因。", "", 0},
      {"card of nobody", refusal(3, 77, 123), "unknown_card", "這張卡沒有登記給任何人員。", "new_person", 0},
      {"position deleted since", refusal(5, 42), "unknown_card", "這筆紀錄的人員已不在系統裡。", "new_person", 0},
      {"no access settings", refusal(5, 9), "disabled", "黃九 還沒設定通行狀態與門組。", "person", 9},
      {"mode 0", refusal(4, 4), "disabled", "林四 目前設為不可通行（或已離職）。", "person", 4},
      {"door bits 0", refusal(5, 3), "no_door", "陳三 沒有這扇門的權限：門組「行政」沒有包含「大門」。", "add_group", 3},
      {"no card to write", refusal(5, 8), "other", "人員尚未設定卡號或卡片資料不完整，無法建立卡機套用工作", "", 8},
      {"card and PIN without PIN", refusal(5, 6), "other",
       "王六 的管制模式是「讀卡加密碼」，但還沒設定開門密碼，所以不會傳送到「大門」。請到人員頁補設密碼，或改為「讀卡即可」後再同步。", "", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = why(c.id);
    EXPECT_TRUE(v.find("ok")->boolean);
    EXPECT_EQ(v.find("case")->text, c.which);
    EXPECT_EQ(v.find("text")->text, c.text);
    const auto* action = v.find("action");
    // A missing action is compared as an empty string, so the cases without one need no branch of
    // their own.
    EXPECT_EQ(action ? action->find("kind")->text : "", c.action);
    const auto* who = v.find("person");
    // An unreadable number becomes -1, which keeps it apart from 0, the mark for no person.
    EXPECT_EQ(who ? who->find("user_no")->as_int64().value_or(-1) : 0, c.person);
  }
  auto no_door = why(refusal(5, 3));
  // Compares the whole object, so an extra or missing member fails too. The group id is spliced in
  // because the database assigns it.
  EXPECT_EQ(json::dump(*no_door.find("action")),
            std::string(R"({"device":"10.0.0.5:1621@1","device_name":"大門","group_id":)") + std::to_string(office) +
                R"(,"group_name":"行政","kind":"add_group","members":2,"user_no":3})");
  EXPECT_EQ(json::dump(*no_door.find("person")), R"({"name":"陳三","user_no":3})");
}

TEST_F(WhyRefused, ARefusedCardIsExplainedForItsHolderToday) {
  // Both people hold card 123. Number 4 is inserted second and still has to be chosen, so the
  // order of insertion does not decide; the lower user_no wins here.
  person(7, "後來者", office, 0, 0, 123);
  person(4, "林四", all_group, 0, 0, 123);
  // The swipe reported position 99; the card belongs to position 4 now.
  auto v = why(refusal(3, 99, 123));
  EXPECT_EQ(v.find("person")->find("user_no")->as_int64(), 4);
  EXPECT_EQ(v.find("case")->text, "disabled");
}

TEST_F(WhyRefused, SyncStateTellsApplyMismatchAndFixed) {
  person(2, "李二", all_group, 1, 0);
  // The same event is asked about again and again below; what changes between the answers is the
  // upload attempts alone.
  const auto swipe = refusal(5, 2);

  // Never written although allowed: not applied.
  auto v = why(swipe);
  EXPECT_EQ(v.find("case")->text, "not_applied");
  EXPECT_EQ(v.find("text")->text, "李二 有「大門」的權限，但還沒套用到這台卡機。");
  EXPECT_EQ(json::dump(*v.find("action")),
            R"({"device":"10.0.0.5:1621@1","device_name":"大門","kind":"apply","user_no":2})");

  // The last attempt failed: still not applied.
  attempt(2, "failed", current_fingerprint(2), "2025-02-27 00:00:00");
  // The fingerprint matches today's record, yet the state failed means that the attempt does not
  // count as written.
  EXPECT_EQ(why(swipe).find("case")->text, "not_applied");

  // Verified with today's record before the swipe: the card machine disagrees.
  attempt(2, "verified", current_fingerprint(2), "2025-02-27 00:00:00");
  v = why(swipe);
  EXPECT_EQ(v.find("case")->text, "mismatch");
  EXPECT_EQ(v.find("text")->text, "李二 有「大門」的權限，但卡機上的資料和本系統不一致，請套用到這台卡機。");
  EXPECT_EQ(v.find("action")->find("kind")->text, "apply");
  // A code 4 refusal with everything in step leads to the general diagnosis.
  v = why(refusal(4, 2));
  EXPECT_EQ(v.find("case")->text, "other");
  EXPECT_EQ(v.find("text")->text, "");
  EXPECT_EQ(v.find("person")->find("name")->text, "李二");
  EXPECT_EQ(v.find("action"), nullptr);

  // Written again after the swipe: fixed.
  attempt(2, "verified", current_fingerprint(2), "2025-03-03 00:00:00");
  // The attempt of 03-03 lies after the swipe of 03-01, so the refusal is treated as settled.
  v = why(swipe);
  EXPECT_EQ(v.find("case")->text, "fixed");
  EXPECT_EQ(v.find("text")->text, "刷卡之後已重新套用，李二 目前可以進出「大門」。");

  // A verified write of another record: pending again.
  attempt(2, "verified", std::string("0000"), "2025-03-04 00:00:00");
  // The newest verified fingerprint differs from today's, and the older matching ones do not make
  // up for it.
  EXPECT_EQ(why(swipe).find("case")->text, "not_applied");
}

TEST_F(WhyRefused, RetiredOrRemovedCardMachinesGiveAnEmptyOther) {
  person(2, "李二", all_group, 1, 0);
  // The UPDATE has no WHERE clause, so it must run before the second machine is added, or that one
  // would be retired as well.
  ASSERT_TRUE(db.run("UPDATE configured_devices SET retired_at='2025-01-01 00:00:00'"));
  add_device("10.0.0.6:1621", 1, "別台");  // the plan still has a card machine
  auto v = why(refusal(5, 2));
  EXPECT_EQ(v.find("case")->text, "other");
  EXPECT_EQ(v.find("text")->text, "");
  ASSERT_TRUE(db.run("DELETE FROM configured_devices WHERE device_key=?1", kKey));
  person(3, "陳三", office, 1);
  v = why(refusal(5, 3));
  // With the machine's row gone the text falls back to its key. The missing door right is still
  // reported, while the person with the right got an empty answer for the retired machine.
  EXPECT_EQ(v.find("text")->text, "陳三 沒有這扇門的權限：門組「行政」沒有包含「10.0.0.5:1621@1」。");
}

TEST_F(WhyRefused, FailuresAreMessagesAndChangeNothing) {
  auto missing = access_log::explain_access_event(db, 12345);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "找不到這筆通行紀錄");
  person(2, "李二", all_group, 1, 0);
  // A person whose name cannot be read makes the whole explanation fail instead of giving a text
  // with a gap.
  ASSERT_TRUE(db.run("UPDATE users SET name=NULL WHERE user_no=2"));
  EXPECT_FALSE(access_log::explain_access_event(db, refusal(5, 2)));
}

}  // namespace
