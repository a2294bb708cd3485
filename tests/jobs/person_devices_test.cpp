/*
 * Calls the person upload, clear, disable and delete handlers against a simulated line holding one
 * E and one H card machine, then compares the reply text with the database rows and the simulated
 * nodes. Refused requests must leave the line or the tables untouched, while accepted ones must be
 * proven by reading the card machine back. Uploads and clears reach the machines during the call,
 * whereas disabling and deleting queue work for the apply job. An upload needs a token taken after
 * the last change to the person.
 */
#include "jobs/person_devices.h"

#include <gtest/gtest.h>

#include <string>

#include "api/person_device_routes.h"
#include "jobs/jobs_fixture.h"
#include "people/form_helpers.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;
using people_test::form;
using people_test::parsed;
using people_test::said;
using sim::Series;

constexpr std::uint8_t kAlias = 0x2E;

// The devices and person 7 are registered afresh for each test. The simulator is declared before
// the site because the site's device keys are built from its endpoint in SetUp.
class PersonDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    e_key = site.add_device(line.tcp_endpoint(), 1, "E");
    h_key = site.add_device(line.tcp_endpoint(), 2, "H");
    site.add_person(7, 7007, "Seven");
  }
  testing_support::ApiReply post(api::Handler h, const std::string& body) const {
    testing_support::ApiCaller caller(site.path);
    return caller.post(h, "/api", body);
  }
  // Returns the fingerprint of the record as the database holds it now. A failed build records a
  // test failure and yields an empty string, so the test still runs on.
  std::string token(std::uint32_t user_no) {
    auto active = devices::list_active_devices(site.db);
    auto plan = people::load_device_user_record(site.db, *active, user_no);
    EXPECT_TRUE(plan) << plan.error().text;
    return plan ? plan->fingerprint : "";
  }
  // Writes the node memory directly, so no frame appears in the ledger. The first name byte
  // becomes 'A' because a blank name would already look cleared.
  void occupy(std::uint16_t pos) {
    line.with_node(1, [&](sim::NodeState& n) {
      n.persons_e[pos] = jobs_test::e_record(12345);
      n.aliases[pos] = jobs_test::blank_name();
      n.aliases[pos][0] = 'A';
    });
    // Bytes 0x30 0x39 are the same card number as on the E node: 0x30 * 256 + 0x39 = 12345.
    line.with_node(2, [&](sim::NodeState& n) { n.persons_h[pos] = {0, 0, 0x30, 0x39, 0, 0, 0x01, 0}; });
  }

  sim::Simulator line{sim::options_with({{1, Series::E}, {2, Series::H}})};
  Site site;
  std::string e_key, h_key;
};

TEST_F(PersonDevices, UploadWithTheLatestPreviewWritesReadsBackAndRecordsTheAttempts) {
  const std::string stale = token(7);
  // The rename changes the fingerprint, so the token taken above no longer fits the stored record.
  site.run("UPDATE users SET name='七號' WHERE user_no=7");
  EXPECT_EQ(said(post(api::upload_person, form({{"user_no", "7"}, {"preview_token", stale}}))),
            "請重新預覽已儲存的最新設定，再確認套用；未傳送至卡機");
  EXPECT_EQ(said(post(api::upload_person, form({{"user_no", "7"}}))), "請重新預覽已儲存的最新設定，再確認套用；未傳送至卡機");
  // The token is stale here too, yet the reply names the position: the range check comes first.
  EXPECT_EQ(said(post(api::upload_person, form({{"user_no", "0"}, {"preview_token", stale}}))),
            "用戶位置須為 1~65535，未傳送至卡機");
  EXPECT_TRUE(jobs_test::commands_in(line).empty()) << "a refusal sends nothing";

  auto v = parsed(post(api::upload_person, form({{"user_no", "7"}, {"preview_token", token(7)}})));
  EXPECT_TRUE(v.find("ok")->boolean) << base::json::dump(v);
  EXPECT_EQ(v.find("msg")->text, "各卡機人員參數皆已讀回核對相符（E 系列含別名）。尚未測試實際刷卡通行");
  const auto& targets = v.find("targets")->array;
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].find("device")->text, e_key);
  EXPECT_EQ(targets[0].find("result")->find("status")->text, "verified");
  EXPECT_TRUE(targets[0].find("result")->find("alias_verified")->boolean);
  EXPECT_FALSE(targets[1].find("result")->find("alias_verified")->boolean) << "the H series keeps no names";
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(state) FROM device_upload_attempts WHERE user_no=7"), "verified,verified");
  // The name on the E machine still begins with S after users.name became 七號, so that column's new
  // text is not what was sent.
  line.with_node(1, [](sim::NodeState& n) { EXPECT_EQ(n.aliases[7][0], 'S'); });
}

TEST_F(PersonDevices, AnUnprovenUploadIsReportedPerTargetAndNotRepeated) {
  // The node goes on answering but stores nothing, so the read-back differs. The reply calls this
  // mismatch, while the attempt row only says unverified.
  line.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  auto v = parsed(post(api::upload_person, form({{"user_no", "7"}, {"preview_token", token(7)}})));
  EXPECT_FALSE(v.find("ok")->boolean);
  EXPECT_EQ(v.find("msg")->text, "部分或全部未完成，請查看各卡機結果；不會自動重送");
  EXPECT_EQ(v.find("targets")->array[0].find("result")->find("status")->text, "mismatch");
  EXPECT_TRUE(v.find("targets")->array[1].find("result")->find("ok")->boolean);
  // The two states differ, so the inner query sorts by id to list the E attempt before the H one.
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(state) FROM (SELECT state FROM device_upload_attempts ORDER BY id)"),
            "unverified,verified");
}

TEST_F(PersonDevices, AClearIsProvenBeforeThePendingClearIsSettled) {
  occupy(9);
  // The E row starts as verified to show that a failed clear puts it back to pending.
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(90,9,?1,'verified'),(90,9,?2,'pending')",
           e_key, h_key);
  EXPECT_EQ(said(post(api::clear_person_from_devices, form({{"user_no", "9"}, {"device", "COM1@1"}}))),
            "請明確選擇要清除的卡機，未傳送");
  EXPECT_EQ(said(post(api::clear_person_from_devices, form({{"user_no", "70000"}, {"device", e_key}}))),
            "用戶位置須為 1~65535，未傳送至卡機");

  // An E-series name that reads back not blank keeps the position waiting.
  const auto keep_names = sim::default_handlers().at(kAlias);
  line.set_handler(kAlias, [keep_names](sim::HandlerContext& ctx, const protocol::DeviceFrame& req) {
    // More than 4 data bytes means a name write: it is acknowledged but dropped, so the 'A' from
    // occupy stays and the read-back is not blank.
    return req.data.size() > 4 ? std::optional(sim::ack_body(ctx.node.node)) : keep_names(ctx, req);
  });
  EXPECT_EQ(said(post(api::clear_person_from_devices, form({{"user_no", "9"}, {"device", e_key}}))),
            "未完成清除核對；位置仍保留，不會自動重送");
  EXPECT_EQ(site.text("SELECT state FROM pending_clear WHERE device_key=?1", e_key), "pending");

  line.set_handler(kAlias, keep_names);
  for (const std::string& key : {e_key, h_key}) {
    EXPECT_EQ(said(post(api::clear_person_from_devices, form({{"user_no", "9"}, {"device", key}}))),
              "ok:人員與別名已清除並讀回核對相符")
        << key;
    EXPECT_EQ(site.text("SELECT state FROM pending_clear WHERE device_key=?1", key), "verified");
  }
  // Occupied positions may be emptied too; the register is not touched.
  EXPECT_EQ(said(post(api::clear_person_from_devices, form({{"user_no", "7"}, {"device", e_key}}))),
            "ok:人員與別名已清除並讀回核對相符");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=7"), 1);
  // Position 7 had no pending clear, and clearing it by hand must not create one.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_clear WHERE user_no=7"), 0);
}

TEST_F(PersonDevices, DisableListsAreAllOrNothing) {
  site.add_person(3, 3003);
  struct Case {
    const char* list;
    const char* said;
  };
  std::string many;
  // Gives "7,3,7,..." with 5001 entries but only two different positions, so the refusal comes
  // from the size of the list and not from who is in it.
  for (int i = 0; i < 5001; ++i) many += (i % 2 ? "3," : "7,");
  const std::vector<Case> refused = {
      {"", "人員位置無效，沒有變更"},         {" , ", "人員位置無效，沒有變更"},
      {"3,7a", "人員位置無效，沒有變更"},     {many.c_str(), "人員位置無效，沒有變更"},
      {"3,8,7", "位置 8 沒有人員；整批沒有變更"},
  };
  for (const auto& c : refused) EXPECT_EQ(said(post(api::disable_people, form({{"user_nos", c.list}}))), c.said) << c.list;
  // Position 3 exists and stands before the unknown 8 in the last case, so a count of 0 shows that
  // nothing was changed before the whole list was checked.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM user_access WHERE mode=0"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_jobs"), 0);

  // The blank entry is passed over and the repeated 7 counts once, which leaves 2 people. On 2
  // card machines that makes the 4 items expected below, and the audit row lists the positions
  // sorted.
  auto v = parsed(post(api::disable_people, form({{"user_nos", "7, 3,,7"}})));
  EXPECT_EQ(v.find("msg")->text, "已停用 2 位 的卡片；已排入 2 台。卡機會寫入後讀回核對。");
  EXPECT_EQ(v.find("queued")->text, "2");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM user_access WHERE mode=0"), 2);
  EXPECT_EQ(site.text("SELECT target||' '||outcome FROM auth_audit WHERE action='user_disable_cards'"), "3,7 changed=2");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE kind='person'"), 4);

  // The apply job writes access mode 0 to the card machines.
  site.drain(line.tcp_endpoint());
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(DISTINCT state) FROM apply_items"), "verified");
  // The low two bits of byte 6 hold the access mode in an H record.
  line.with_node(2, [](sim::NodeState& n) { EXPECT_EQ(n.persons_h[7][6] & 0x03, 0); });
}

TEST_F(PersonDevices, DisablingWithoutCardMachinesSaysWhatWasNotQueued) {
  // With no active card machine left, the change is still saved in the database and the reply says
  // that it was not written to a machine.
  site.run("UPDATE configured_devices SET retired_at='2024-01-01 00:00:00'");
  site.add_person(3, 3003);
  EXPECT_EQ(said(post(api::disable_people, form({{"user_nos", "3"}}))),
            "ok:已停用 位置 3 的卡片（電腦上）；尚未寫入卡機：沒有使用中的卡機");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM user_access WHERE user_no=3 AND mode=0"), 1);
}

TEST_F(PersonDevices, DeleteQueuesTheClearAndBlocksThePosition) {
  site.add_person(3, 3003);
  site.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2024-01',3,'bonus','b',1,1)");
  site.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
           "created_by) VALUES(3,'2024-01-01',30000,30000,30000,30000,1)");
  EXPECT_EQ(said(post(api::delete_person, form({{"user_no", "3"}}))),
            "#3 有薪資設定，刪除會讓薪資歷史對不上；請改把在職狀態設為「離職」（不會再出現在排班與試算）");
  EXPECT_EQ(said(post(api::delete_person, form({{"user_no", "40"}}))), "找不到該使用者");

  // The raw body is kept beside the parsed value because the order of the keys is checked in the
  // text itself.
  const std::string body = post(api::delete_person, form({{"user_no", "7"}, {"name", "Seven"}})).body;
  auto v = base::json::parse(body);
  ASSERT_TRUE(v) << body;
  EXPECT_LT(body.find("\"job\""), body.find("\"msg\""));
  EXPECT_LT(body.find("\"offline\""), body.find("\"ok\""));
  EXPECT_EQ(v->find("msg")->text, "已刪除 #7，正在從 2 台卡機移除。所有卡機移除前，這個用戶位置不會給新人使用。");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=7"), 0);
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs"), "從卡機移除：#7 Seven");
  // The person is gone at once, but one pending row per card machine keeps the position blocked
  // until each clear is proven.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_clear WHERE user_no=7 AND state='pending'"), 2);
}

}  // namespace
