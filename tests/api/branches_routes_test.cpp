/*
 * Calls the branch handlers directly on the fixture's database and compares each reply with what
 * was really stored, read back through the list route, the audit table or the branches row. The
 * wall clock is pinned, so code expiry and online times can be checked to the second. That clock
 * and the remote service's wake flag are shared by the whole process and are put back after each
 * test. Most tests need no connection; the last one opens a real link to show that live data wins
 * over stored data.
 */
#include "api/branches_routes.h"

#include <gtest/gtest.h>

#include "branch/link_messages.h"
#include "../branch/link_fixture.h"
#include "cloud/cloud_state.h"
#include "crypto/sha256.h"
#include "branch/branch_register.h"
#include "branch/branches_admin.h"
#include "platform/clock.h"
#include "cloud/remote_access.h"
#include "support/api_call.h"

namespace {

using testing_support::ApiCaller;
using testing_support::ApiReply;
using testing_support::form_encode;
namespace json = base::json;

constexpr std::int64_t kNow = 1'800'000'000;

// The stored hash is taken over the normal form of a code, so a code as handed out has to be
// normalised before it can be compared with pair_hash.
std::string crypto_hash(const std::string& code) { return crypto::sha256_hex(branch::pairing_code_normal_form(code)); }

class BranchesRoutes : public branch_test::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();  // branch 4, "台中"
    platform::set_wall_clock_for_tests([] { return platform::WallTime(std::chrono::seconds(kNow)); });
  }
  void TearDown() override {
    // An empty function removes the override, so later tests in the same process see the real
    // clock again.
    platform::set_wall_clock_for_tests({});
    // The switch test raises this flag; left set, it would break the check that a refused switch
    // does not wake anything.
    cloud::remote_service_wake().store(false);
    LinkFixture::TearDown();
  }
  ApiReply post(api::Handler h, const std::string& path, const std::string& body) { return api.post(h, path, body); }
  // A reply that is not JSON becomes a default value here, so the failure shows up in the caller's
  // comparison.
  static json::Value body(const ApiReply& r) { return json::parse(r.body).value_or(json::Value{}); }
  static std::string msg(const ApiReply& r) { return base::json_text_member(body(r), "msg"); }
  // Opens a new connection on each call, so it sees what the handlers have committed. Rows are in
  // id order, which makes back() the newest; the columns are action, target and outcome.
  std::vector<db::Row> audit() {
    return schema::open_db(temp.path())->query_rows("SELECT action, target, outcome FROM auth_audit ORDER BY id").value();
  }
  // Reads the branch as the list route shows it, not from the table. A branch that is not listed
  // gives a null value, which the delete test relies on.
  json::Value row(std::int64_t id) {
    auto list = body(api.get(api::list_branches, "/api/branches"));
    for (const auto& r : list.find("branches")->array) {
      if (r.find("id")->as_int64() == id) return r;
    }
    return {};
  }

  // The path comes from a base class member, which is constructed before this one.
  ApiCaller api{temp.path()};
};

TEST_F(BranchesRoutes, CreateChecksTheNameAndHandsOutTheFirstCode) {
  std::string name40, name41;
  // This character takes three bytes in UTF-8, so the accepted name is 120 bytes long: the limit
  // of 40 counts characters, not bytes.
  for (int i = 0; i < 40; ++i) name40 += "店";
  name41 = name40 + "店";
  struct Case {
    std::string name;
    const char* status;
    std::string_view msg;
  };
  // The order matters, because the audit rows below are picked by position. The last name is
  // trimmed first and then collides with branch 4 from the fixture.
  const Case cases[] = {
      {name40, "200 OK", "分店已新增，請在 30 分鐘內到分店主機輸入配對碼"},
      {name41, "400 Bad Request", branch::kBranchNameText},
      {"   ", "400 Bad Request", branch::kBranchNameText},
      {" 台中 ", "400 Bad Request", branch::kBranchNameTakenText},
  };
  for (const auto& c : cases) {
    auto r = post(api::create_branch, "/api/branches/create", "name=" + form_encode(c.name));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(msg(r), c.msg) << c.name;
  }
  auto made = body(post(api::create_branch, "/api/branches/create", "name=" + form_encode("台南")));
  EXPECT_EQ(made.find("valid_minutes")->text, "30");
  const std::string code = made.find("code")->text;
  EXPECT_EQ(code.size(), 9u);
  EXPECT_EQ(made.find("pair")->text, code);  // no remote host
  const auto id = made.find("id")->as_int64().value();
  // The 30 minutes of the reply are 1800 seconds after the pinned time.
  EXPECT_EQ(row(id).find("pair_code_valid_until")->as_int64(), kNow + 1800);

  const auto rows = audit();
  // Four cases and the extra branch make five rows, so refused attempts are recorded too.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0].s, "branch_create");
  // Creation is logged with branch 0 even when it succeeds, so the name identifies the entry. Row
  // 3 shows that the trimmed name is logged.
  EXPECT_EQ(rows[0][1].s, "branch=0 name=" + name40);
  EXPECT_EQ(rows[0][2].s, "ok");
  EXPECT_EQ(rows[1][2].s, "failed");
  EXPECT_EQ(rows[3][1].s, "branch=0 name=台中");
}

TEST_F(BranchesRoutes, RenameEnableUnpairDeleteAndTheirRefusals) {
  ASSERT_EQ(post(api::create_branch, "/api/branches/create", "name=" + form_encode("台南")).status, "200 OK");
  // Renaming a branch to the name it already has is allowed; the name counts as taken when another
  // branch holds it, as the next call shows.
  EXPECT_EQ(msg(post(api::rename_branch, "/api/branches/rename", "id=4&name=" + form_encode("台中"))), "已改名");
  EXPECT_EQ(msg(post(api::rename_branch, "/api/branches/rename", "id=4&name=" + form_encode("台南"))),
            branch::kBranchNameTakenText);
  // "true" and "on" count as off; only "1" turns on.
  for (const char* value : {"true", "on"}) {
    EXPECT_EQ(msg(post(api::enable_branch, "/api/branches/enable", std::string("id=4&enabled=") + value)), "已停用，分店主機已斷線");
    EXPECT_EQ(audit().back()[0].s, "branch_disable");
  }
  EXPECT_EQ(row(4).find("enabled")->boolean, false);
  EXPECT_EQ(msg(post(api::enable_branch, "/api/branches/enable", "id=4&enabled=1")), "已啟用");
  EXPECT_EQ(row(4).find("enabled")->boolean, true);

  // Gives the branch a pairing and an open code. The code runs five seconds past the pinned time,
  // so the zero seen later comes from unpairing and not from expiry.
  ASSERT_TRUE(schema::open_db(temp.path())->run("UPDATE branches SET token_hash='x', paired_at=9, pair_hash='y', pair_expires=?1 WHERE id=4", kNow + 5));
  EXPECT_EQ(msg(post(api::unpair_branch, "/api/branches/unpair", "id=4")), "已解除配對，分店主機已斷線");
  const auto r = row(4);
  EXPECT_FALSE(r.find("paired")->boolean);
  EXPECT_EQ(r.find("paired_at")->as_int64(), 0);
  EXPECT_EQ(r.find("pair_code_valid_until")->as_int64(), 0);

  struct Refusal {
    api::Handler handler;
    const char* path;
    const char* body;
    const char* action;
  };
  // Four rows use an id that does not exist, the last one an id that is not a number; both get the
  // same not-found answer. The delete row must stay last, since the check after the loop reads its
  // audit entry.
  const Refusal unknown[] = {
      {api::issue_branch_code, "/api/branches/code", "id=99", "branch_new_code"},
      {api::rename_branch, "/api/branches/rename", "id=99&name=x", "branch_rename"},
      {api::enable_branch, "/api/branches/enable", "id=99&enabled=1", "branch_enable"},
      {api::unpair_branch, "/api/branches/unpair", "id=99", "branch_unpair"},
      {api::delete_branch, "/api/branches/delete", "id=abc", "branch_delete"},
  };
  for (const auto& u : unknown) {
    auto reply = post(u.handler, u.path, u.body);
    EXPECT_EQ(reply.status, "400 Bad Request") << u.path;
    EXPECT_EQ(msg(reply), branch::kBranchNotFoundText) << u.path;
    // Each refusal is logged under the action that was attempted.
    const auto last = audit().back();
    EXPECT_EQ(last[0].s, u.action);
    EXPECT_EQ(last[2].s, "failed");
  }
  EXPECT_EQ(audit().back()[1].s, "branch=0 name=");  // an unreadable id is 0
  EXPECT_EQ(msg(post(api::delete_branch, "/api/branches/delete", "id=4")), "已刪除");
  EXPECT_TRUE(row(4).is_null());
}

TEST_F(BranchesRoutes, ANewCodeVoidsTheOldAndCarriesTheRemoteHost) {
  cloud::State state;
  state.site_id = "site-1";
  state.secret = "s3cret";
  state.remote_host = "hq.example.net";
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), state));
  // Two codes in a row for the same branch, with the first still within its time when the second
  // replaces it.
  auto first = body(post(api::issue_branch_code, "/api/branches/code", "id=4"));
  auto second = body(post(api::issue_branch_code, "/api/branches/code", "id=4"));
  EXPECT_EQ(base::json_text_member(second, "msg"), "已產生新的配對碼，舊的配對碼作廢");
  // With a remote host in the saved state, the pairing text is host, slash, code; without one it
  // is the bare code.
  EXPECT_EQ(second.find("pair")->text, "hq.example.net/" + second.find("code")->text);
  auto hash = schema::open_db(temp.path())->query_text("SELECT pair_hash FROM branches WHERE id=4").value();
  // The branch keeps one hash, so storing the second code leaves nothing for the first to match.
  EXPECT_EQ(hash, crypto_hash(second.find("code")->text));
  EXPECT_NE(hash, crypto_hash(first.find("code")->text));
}

TEST_F(BranchesRoutes, TheSwitchNeedsACloudStateAndWakesTheConnector) {
  // No cloud state has been saved yet. The refusal must leave the wake flag alone but still be
  // logged as failed.
  auto refused = post(api::switch_branch_link, "/api/branches/switch", "enabled=1");
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(msg(refused), branch::kNoCloudStateText);
  EXPECT_FALSE(cloud::remote_service_wake().load());
  EXPECT_EQ(audit().back()[0].s, "branch_link_on");
  EXPECT_EQ(audit().back()[2].s, "failed");

  // No remote host is set here: site id and secret are enough for the switch to be accepted.
  cloud::State state;
  state.site_id = "site-1";
  state.secret = "s3cret";
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), state));
  EXPECT_EQ(msg(post(api::switch_branch_link, "/api/branches/switch", "enabled=1")), "分店連線開啟中，連線需要幾秒鐘");
  EXPECT_TRUE(cloud::load_cloud_state(temp.path())->branch_enabled);
  EXPECT_TRUE(cloud::remote_service_wake().load());
  auto list = body(api.get(api::list_branches, "/api/branches"));
  EXPECT_TRUE(list.find("enabled")->boolean);
  EXPECT_TRUE(list.find("registered")->boolean);
  // Switched on and registered does not mean connected, so active stays false here.
  EXPECT_FALSE(list.find("active")->boolean);
  // As with enabling a branch, "on" is not "1" and therefore switches the link off.
  EXPECT_EQ(msg(post(api::switch_branch_link, "/api/branches/switch", "enabled=on")), "分店連線已關閉，分店主機都會斷線");
  EXPECT_EQ(audit().back()[0].s, "branch_link_off");
}

TEST_F(BranchesRoutes, AnOnlineBranchShowsNowAndItsLinksVersion) {
  // Old values in the row make the source visible: without a link the list must show exactly
  // these.
  ASSERT_TRUE(schema::open_db(temp.path())->run("UPDATE branches SET last_seen=7, app_version='0.1.0' WHERE id=4"));
  auto offline = row(4);
  EXPECT_FALSE(offline.find("online")->boolean);
  EXPECT_EQ(offline.find("last_seen")->as_int64(), 7);
  EXPECT_EQ(offline.find("online_since")->as_int64(), 0);

  auto host = open();
  ASSERT_TRUE(host->send_hello(1, "0.2.192"));
  ASSERT_TRUE(host->accept_welcome());
  // The link may be registered slightly after the welcome arrives, so the test waits for it before
  // reading the list.
  ASSERT_TRUE(soon([] { return branch::find_live_link(branch_test::kBranchId).has_value(); }));
  // The database is behind: the list shows the live link.
  ASSERT_TRUE(schema::open_db(temp.path())->run("UPDATE branches SET last_seen=7, app_version='0.1.0' WHERE id=4"));
  auto online = row(4);
  EXPECT_TRUE(online.find("online")->boolean);
  // The pinned time instead of the stored 7. It equals online_since because the clock does not
  // move during the test.
  EXPECT_EQ(online.find("last_seen")->as_int64(), kNow);
  EXPECT_EQ(online.find("app_version")->text, "0.2.192");
  EXPECT_EQ(online.find("online_since")->as_int64(), kNow);

  // Disabling ends the link.
  EXPECT_EQ(msg(post(api::enable_branch, "/api/branches/enable", "id=4&enabled=0")), "已停用，分店主機已斷線");
  // The reply may come before the connection is down, so the test waits for the host to see the
  // close and then for the link to leave the register.
  EXPECT_TRUE(host->closed_within(std::chrono::seconds(30)));
  EXPECT_TRUE(soon([] { return !branch::find_live_link(branch_test::kBranchId).has_value(); }));
}

}  // namespace
