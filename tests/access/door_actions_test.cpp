// Door status, remote door commands and the held-open list against the simulator: which results
// are confirmed, which stay unproven, what door_commands records and what the held list shows.
#include "access/door_actions.h"

#include <gtest/gtest.h>
#include "api/device_forms.h"
#include "support/nlohmann_json.h"

#include "api/door_routes.h"
#include "schema/open.h"
#include "sim/sim.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using sim::Series;

// Runs one simulator with two card machines behind a single endpoint: node 1 of series E and node
// 3 of series H. The commands act on both the simulator and the database, so tests compare the
// answer, the requests in the simulator's ledger and the newest door_commands row.
class DoorActions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int node : {1, 3}) sim.with_node(static_cast<std::uint8_t>(node), [](sim::NodeState& n) {
      n.door_replies = true;
      n.io_status = {0x21, 0x0F, 0x01, 0, 0, 0, 0};  // main door locked
    });
    endpoint = sim.tcp_endpoint();
    // Keys are built from the endpoint the simulator reports, since the rows, the active list and
    // the commands must all agree on it.
    e_key = endpoint + "@1";
    h_key = endpoint + "@3";
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,door_name) "
                       "VALUES(?1,?2,1,'大門','E','正門'),(?3,?2,3,'後門','H','')",
                       e_key, endpoint, h_key));
    // Commands take this list besides the database, so a card machine needs an entry here as well
    // as its row.
    active = {{endpoint, 1}, {endpoint, 3}};
  }
  // The answer as sent: member order matters to the console.
  std::string command_text(const std::string& key, const std::string& action, const std::string& port = "") {
    http::ParamMap form{{"device", key}, {"action", action}, {"port", port}};
    return testing_support::answer_body(api::outcome_result(access_rights::door_command(db, active, api::door_command(form), 7, "值班")));
  }
  // Parsing sorts the members by name, so tests that care about their order compare the raw text
  // instead.
  json command(const std::string& key, const std::string& action, const std::string& port = "") {
    return json::parse(command_text(key, action, port));
  }
  json held() { return json::parse(testing_support::answer_body(api::outcome_result(access_rights::door_held_status(db)))); }
  // Newest row as door, state, detail and actor, so index 1 is the state; empty when there is no
  // row.
  std::vector<std::string> last_row() {
    auto r = db.query_rows("SELECT door,state,detail,actor_name FROM door_commands ORDER BY id DESC LIMIT 1");
    if (!r || r->empty()) return {};
    return {(*r)[0][0].s, (*r)[0][1].s, (*r)[0][2].s, (*r)[0][3].s};
  }
  std::int64_t rows() { return db.query_int("SELECT COUNT(*) FROM door_commands")->value_or(-1); }

  sim::Simulator sim{sim::options_with({{1, Series::E}, {3, Series::H}})};
  testing_support::TempDb t;
  db::Db db;
  std::string endpoint, e_key, h_key;
  std::vector<devices::ActiveDevice> active;
};

TEST_F(DoorActions, RefusalsSendNothingAndRecordNothing) {
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,5,'x','')",
                     endpoint + "@5", endpoint));
  // Node 5 is configured and active but has no model, so it passes the first check and is refused
  // at the second.
  active.push_back({endpoint, 5});
  // Key, port and action are compared exactly as sent: a trailing space in the key, "01" or " 1"
  // as the port, and a capital letter in the action are refused, not tidied up.
  struct Case {
    std::string key, action, port, text;
  } cases[] = {
      {e_key + " ", "", "", "指定卡機不在目前設定內"},
      {endpoint + "@5", "", "", "設備型號未確認；遠端操作未送出"},
      {e_key, "", "2", "門別無效；未開門"},
      {e_key, "", "01", "門別無效；未開門"},
      {e_key, "", " 1", "門別無效；未開門"},
      {h_key, "open", "1", "H 系列目前只支援主門單次脈衝；未送出命令"},
      {e_key, "Open", "", "操作無效；未送出命令"},
  };
  for (const auto& c : cases) {
    auto a = command(c.key, c.action, c.port);
    EXPECT_EQ(a["ok"], false) << c.text;
    EXPECT_EQ(a["msg"], c.text);
  }
  EXPECT_EQ(rows(), 0);
  // No command of this kind went out, so the refusals came before any sending.
  EXPECT_TRUE(sim::requests_of(sim.ledger(), 0x21).empty());
}

TEST_F(DoorActions, OpensAreConfirmedByTheReplyAndUnprovenOnesAreKeptApart) {
  auto wg = command(e_key, "open", "1");
  EXPECT_EQ(wg["ok"], true);
  EXPECT_EQ(wg["msg"], "已送出遠端開門（WG）");
  EXPECT_EQ(wg["status"]["main_relay"], true);
  // Port "1" on the E machine adds a second byte, 0x01. The H machine below is sent 0x84 alone.
  EXPECT_EQ(sim::requests_of(sim.ledger(), 0x21).back().data, (protocol::Bytes{0x84, 0x01}));
  EXPECT_EQ(last_row(), (std::vector<std::string>{"WG", "confirmed", "", "值班"}));

  // An empty action means a plain open. The exact text is compared because it fixes the member
  // order.
  EXPECT_EQ(command_text(h_key, ""), R"({"ok":true,"confirmed":true,"msg":"H 系列單門開門命令已送出"})");
  EXPECT_EQ(sim::requests_of(sim.ledger(), 0x21).back().data, (protocol::Bytes{0x84}));

  // With no reply the two series differ. E answers not ok, warns that the command may have
  // arrived, and records "failed". H answers ok but unconfirmed and records "sent_unconfirmed",
  // with the timeout in the detail.
  sim.set_faults({.silent = true});
  auto e_lost = command(e_key, "");
  EXPECT_EQ(e_lost["ok"], false);
  EXPECT_NE(e_lost["msg"].get<std::string>().find("沒拿到卡機回覆，命令可能已送達"), std::string::npos);
  EXPECT_EQ(last_row()[1], "failed");

  EXPECT_EQ(command_text(h_key, ""), R"({"ok":true,"confirmed":false,"msg":"H 系列單門開門命令已送出"})");
  EXPECT_EQ(last_row()[1], "sent_unconfirmed");
  EXPECT_NE(last_row()[2].find("逾時"), std::string::npos);

  // 5000 bytes that never form a reply go over the reading limit. Unlike silence, this counts as a
  // failure on H too, and the text says that the result is unknown and must not be resent
  // automatically.
  sim.set_faults({.raw_reply = protocol::Bytes(5000, 0x55)});
  auto flood = command(h_key, "");
  EXPECT_EQ(flood["ok"], false);
  EXPECT_EQ(flood["msg"], "H 系列回覆串流超過安全上限；開門結果不明，不可自動重送");
  EXPECT_EQ(last_row()[1], "failed");
}

TEST_F(DoorActions, ModeActionsAreConfirmedOnlyByAMatchingReadBack) {
  // Hold and close are confirmed on both series, since the status read back shows them. Arm and
  // disarm are confirmed on H alone: the E status does not show arming, so there they remain
  // "sent_unconfirmed".
  struct Case {
    std::string key, action;
    bool confirmed;
    std::string door, state;
  } cases[] = {
      {e_key, "hold", true, "主門・常開", "confirmed"},
      {e_key, "close", true, "主門・關門", "confirmed"},
      {e_key, "arm", false, "主門・警戒", "sent_unconfirmed"},
      {e_key, "disarm", false, "主門・解除警戒", "sent_unconfirmed"},
      {h_key, "hold", true, "主門・常開", "confirmed"},
      {h_key, "arm", true, "主門・警戒", "confirmed"},
      {h_key, "disarm", true, "主門・解除警戒", "confirmed"},
      {h_key, "close", true, "主門・關門", "confirmed"},
  };
  for (const auto& c : cases) {
    auto a = command(c.key, c.action, "1");  // the port is ignored
    EXPECT_EQ(a["ok"], true) << c.key << " " << c.action;
    EXPECT_EQ(a["confirmed"], c.confirmed) << c.key << " " << c.action;
    EXPECT_EQ(last_row()[0], c.door);
    EXPECT_EQ(last_row()[1], c.state);
  }
  auto arm = command(e_key, "arm");
  EXPECT_EQ(arm["msg"], "「警戒」命令已送出且卡機有回覆；E 系列讀回狀態看不到警戒，請在進出紀錄確認是否出現「保全｜啟用」，不可自動重送");
  // The raw value 64 is 0x40, the bit read as latched.
  EXPECT_EQ(command_text(h_key, "hold"),
            R"({"ok":true,"confirmed":true,"msg":"已送出「常開」，讀回狀態相符","status":{"h":true,"raw":64,"latched":true,"armed":false}})");

  // A card machine that keeps its state: the hold reads back locked and stays unproven.
  sim.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  // The machine replies but does not change, so the reply alone must not confirm the hold: the
  // read-back decides, and it still says locked.
  auto stuck = command(e_key, "hold");
  EXPECT_EQ(stuck["confirmed"], false);
  EXPECT_EQ(stuck["msg"], "「常開」命令已送出且卡機有回覆，但讀回主門仍是上鎖；結果不明，不可自動重送");
  EXPECT_EQ(last_row()[1], "sent_unconfirmed");
}

TEST_F(DoorActions, HeldListFollowsTheNewerOfMemoryAndCommand) {
  // With no commands and nothing read yet the answer is an empty list, not an error.
  auto empty = held();
  EXPECT_EQ(empty.dump(), R"({"doors":[],"ok":true})");

  // A hold left in `sending` (as after a restart) is listed unconfirmed.
  ASSERT_TRUE(db.run("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,created_at) "
                     "VALUES(?1,1,'主門・常開',7,'值班','2020-01-01 08:00:00')",
                     e_key));
  // The row was inserted without a state and so has the column's default. Its old date does not
  // drop it from the list.
  auto listed = held();
  ASSERT_EQ(listed["doors"].size(), 1u);
  // The dump has its members in alphabetical order. Both names come from the device row.
  EXPECT_EQ(listed["doors"][0].dump(),
            R"({"actor":"值班","at":"2020-01-01 08:00:00","confirmed":false,"device":")" + e_key +
                R"(","door_name":"正門","name":"大門","node":1})");

  // A status read finding the door locked is newer than the hold: the door leaves the list.
  auto status = json::parse(testing_support::answer_body(api::outcome_result(access_rights::door_status(db, active, e_key))));
  // SetUp gave node 1 a locked main door, and this read is made long after the hold of 2020.
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(held()["doors"].size(), 0u);

  // The H machine read as latched is listed from memory alone.
  sim.with_node(3, [](sim::NodeState& n) { n.door_status = 0x40; });
  ASSERT_EQ(json::parse(testing_support::answer_body(api::outcome_result(access_rights::door_status(db, active, h_key))))["ok"], true);
  auto h = held();
  ASSERT_EQ(h["doors"].size(), 1u);
  EXPECT_EQ(h["doors"][0]["device"], h_key);
  EXPECT_EQ(h["doors"][0]["confirmed"], true);
  // No hold command was recorded for this machine, so there is no time to show.
  EXPECT_TRUE(h["doors"][0]["at"].is_null());

  // Through the route, with the actor of the session.
  testing_support::ApiCaller caller{t.path()};
  // The caller is given just the database path, yet the latched H machine is listed: what the
  // status read learned is not tied to the fixture's own connection.
  auto route = caller.get(api::list_held_doors, "/api/door/held");
  EXPECT_EQ(json::parse(route.body)["doors"].size(), 1u);
  // The key contains ":" and "@", so it is encoded before it goes into the form body.
  auto sent = caller.post(api::send_door_command, "/api/door/open", "device=" + testing_support::form_encode(h_key) + "&action=close");
  EXPECT_EQ(json::parse(sent.body)["confirmed"], true);
  // The name comes from the caller's session, not from the one the fixture passes in its direct
  // calls.
  EXPECT_EQ(last_row()[3], "admin");
}

}  // namespace
