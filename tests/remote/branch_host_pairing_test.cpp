// Pairing this PC as a branch host: the pasted text, the head office's answer, the state file and
// the refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/branch_host_routes.h"
#include "branch/branch_register.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "remote/branch_host.h"
#include "remote/branch_host_pairing.h"
#include "cloud/remote_access.h"
#include "router/tunnel_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testing_support::CloudAnswer;
using testing_support::FakeCloud;

// A token is 64 characters long; the 63-character one further down is turned away for its shape.
const std::string kToken(64, 't');

TEST(PairingText, ReadsTheBaseAddressAndCode) {
  struct Case {
    const char* text;
    const char* base;
    const char* code;
  };
  for (const Case& c : {Case{"https://HQ-SERVER:8443/abcd-efgh", "https://hq-server:8443", "ABCD-EFGH"},
                        Case{"hq-server/ABCDEFGH", "https://hq-server", "ABCD-EFGH"},
                        Case{"  hq-server/abcd efgh// ", "https://hq-server", "ABCD-EFGH"},
                        Case{"http://127.0.0.1:7010/ABCD-EFGH", "http://127.0.0.1:7010", "ABCD-EFGH"},
                        Case{"http://localhost/a1b2-c3d4", "http://localhost", "A1B2-C3D4"}}) {
    auto t = remote::parse_pairing_text(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().text;
    EXPECT_EQ(t->base, c.base) << c.text;
    EXPECT_EQ(t->code, c.code) << c.text;
  }
}

TEST(PairingText, RefusesWhatIsNotAPairingText) {
  // In order: a scheme in capitals, a code one character short, one too long, no host, a user name
  // before the host, a blank in the host, a code without an address, and nothing at all.
  for (const char* text : {"HTTPS://hq-server/ABCD-EFGH", "hq-server/ABCD-EFG", "hq-server/ABCD-EFGHJ", "/ABCD-EFGH",
                           "user@hq/ABCD-EFGH", "hq server/ABCD-EFGH", "ABCDEFGH", ""}) {
    auto t = remote::parse_pairing_text(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().text, remote::kBadPairingText) << text;
  }
  // The text itself is well formed, but http to a machine other than this one gets a message of
  // its own, asking for https.
  EXPECT_EQ(remote::parse_pairing_text("http://192.168.1.5/ABCD-EFGH").error().text, remote::kNeedHttpsText);
}

class BranchHostPairing : public ::testing::Test {
 protected:
  // Pairing raises the wake flag and unpairing the stop flag, and both are process-wide, so they
  // must not leak into the next test.
  void TearDown() override {
    remote::link_stop_flag().store(false);
    remote::link_wake_flag().store(false);
  }
  // Goes through the route's handler and not straight to the pairing function, so the HTTP status,
  // the JSON body and the audit rows are tested along with it.
  testing_support::ApiReply pair(const std::string& text) {
    return api().post(api::pair_branch_host, "/api/branch-host/pair", "text=" + testing_support::form_encode(text));
  }
  testing_support::ApiReply unpair() { return api().post(api::unpair_branch_host, "/api/branch-host/unpair", ""); }
  testing_support::ApiCaller api() const { return testing_support::ApiCaller(temp.path()); }
  std::filesystem::path state_file() const { return remote::branch_host_state_path(temp.path()); }
  // A body that is not JSON gives a marker no real message equals, so the failed comparison shows
  // what happened.
  static std::string msg(const testing_support::ApiReply& r) {
    auto v = base::json::parse(r.body);
    return v ? cloud::json_str_field(*v, "msg") : "<no json>";
  }
  // Sets what the head office will say from now on, then makes one pairing attempt and returns the
  // message shown to the user.
  std::string answered(const std::string& body) {
    fake.set_default(CloudAnswer{.body = body});
    return msg(pair(fake.url() + "/ABCD-EFGH"));
  }
  db::Db db() { return std::move(schema::open_db(temp.path()).value()); }

  testing_support::TempDb temp;
  FakeCloud fake{""};
};

TEST_F(BranchHostPairing, TheHeadOfficesAnswerIsStoredAsTheFiveMembers) {
  // The raw string is split to put the token in. The member "extra" stands for anything a head
  // office may add, and it must not reach the state file.
  fake.set_default(CloudAnswer{.body = R"({"ok":true,"proto":1,"token":")" + kToken +
                                       R"(","branch_id":7,"name":"台中店","extra":1})"});
  // Typed in lower case; the request checked below carries the code as ABCD-EFGH.
  auto r = pair(fake.url() + "/abcd-efgh");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"msg":"已和總公司配對為「台中店」，正在連線","ok":true})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/branch/v1/pair");
  EXPECT_EQ(fake.requests()[0].body, R"({"code":"ABCD-EFGH"})");
  EXPECT_TRUE(remote::link_wake_flag().load());

  std::ifstream in(state_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto state = remote::load_host_state(temp.path());
  ASSERT_TRUE(state);
  // The file is compared byte for byte: member order, indentation and no closing newline. The
  // pairing time depends on the clock, so it is taken from the loaded state.
  EXPECT_EQ(text.str(), "{\n  \"hq\": \"" + fake.url() + "\",\n  \"token\": \"" + kToken +
                            "\",\n  \"branch_id\": 7,\n  \"branch_name\": \"台中店\",\n  \"paired_at\": " +
                            std::to_string(state->paired_at) + "\n}");
  struct stat st {};
  ASSERT_EQ(::stat(state_file().c_str(), &st), 0);
  // The mask leaves the permission bits. The file holds the token, so no one but its owner may
  // read it. The check after this one makes sure no half-written copy stays beside it.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(state_file().string() + ".tmp"));

  // Paired: a second pairing is refused without asking the head office.
  EXPECT_EQ(msg(pair(fake.url() + "/ABCD-EFGH")), remote::kAlreadyPairedText);
  EXPECT_EQ(fake.requests().size(), 1u);

  auto off = unpair();
  EXPECT_EQ(off.status, "200 OK");
  EXPECT_EQ(msg(off), remote::kUnpairedText);
  EXPECT_TRUE(remote::link_stop_flag().load());
  // The first call removed the state, so there is nothing left to unpair and the answer is an
  // error, not a repeated success.
  auto again = unpair();
  EXPECT_EQ(again.status, "400 Bad Request");
  EXPECT_EQ(again.body, R"({"msg":"這台沒有配對","ok":false})");

  // One row for each of the four calls above, the refused ones included. The last has an empty
  // target because without a state file there is no head office to name.
  auto rows = db().query_rows("SELECT action, target, outcome FROM auth_audit ORDER BY id").value();
  ASSERT_EQ(rows.size(), 4u);
  const std::string hq = fake.url();
  const std::vector<std::vector<std::string>> want = {{"branch_host_pair", hq, "ok"},
                                                      {"branch_host_pair", hq, "failed"},
                                                      {"branch_host_unpair", hq, "ok"},
                                                      {"branch_host_unpair", "", "failed"}};
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ((std::vector<std::string>{rows[i][0].s, rows[i][1].s, rows[i][2].s}), want[i]) << i;
}

TEST_F(BranchHostPairing, AnswersThatCannotBeStoredWriteNothing) {
  struct Case {
    std::string body;
    std::string msg;
  };
  // Left open after its last comma, so a case adds just the protocol number and the token with the
  // closing brace.
  const std::string ok_head = R"({"ok":true,"branch_id":7,"name":"x",)";
  // A newer protocol number, a token one character short, a refusal whose own text is passed on,
  // "ok" as a string instead of true, a page that is not JSON, and 20000 blanks, which get a
  // different message from the page.
  for (const Case& c : std::vector<Case>{
           {ok_head + R"("proto":2,"token":")" + kToken + "\"}", std::string(remote::kIncompatibleText)},
           {ok_head + R"("proto":1,"token":")" + std::string(63, 't') + "\"}", std::string(remote::kBadTokenShapeText)},
           {R"({"ok":false,"error":"配對碼錯誤或已過期"})", "配對碼錯誤或已過期"},
           {R"({"ok":"true"})", std::string(remote::kPairFailedText)},
           {"<html>", std::string(remote::kNotAHeadOfficeText)},
           {std::string(20000, ' '), std::string(remote::kHeadOfficeUnreadableText)}}) {
    // The cases share one database, so they also depend on each other: if one did store a pairing,
    // those after it would be refused as already paired.
    EXPECT_EQ(answered(c.body), c.msg) << c.body.substr(0, 60);
    EXPECT_FALSE(std::filesystem::exists(state_file()));
  }
  // No one listens on this port. The message names the address without the pairing code.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(FakeCloud::refused_port());
  EXPECT_EQ(msg(pair(nobody + "/ABCD-EFGH")),
            "連不上總公司（" + nobody + "）。請確認網址正確、這台可以上網、總公司已開啟分店連線");
}

TEST_F(BranchHostPairing, AHeadOfficeOrAPcWithCardMachinesCannotPair) {
  fake.set_default(CloudAnswer{.body = R"({"ok":true,"proto":1,"token":")" + kToken + R"(","branch_id":7,"name":"x"})"});
  // One machine already retired and one in use: the second alone must block the pairing.
  ASSERT_TRUE(db().run("INSERT INTO configured_devices(device_key, address, node, name, retired_at) VALUES ('a', '10.0.0.9:1621', 1, 'A', '5')"));
  ASSERT_TRUE(db().run("INSERT INTO configured_devices(device_key, address, node, name) VALUES ('b', '10.0.0.8:1621', 1, 'B')"));
  EXPECT_EQ(msg(pair(fake.url() + "/ABCD-EFGH")), remote::kHasDevicesText);
  // Retires the machine still in use, so the next refusal can come from nothing but the head
  // office state saved below.
  ASSERT_TRUE(db().run("UPDATE configured_devices SET retired_at = '6' WHERE retired_at IS NULL"));

  cloud::State head_office;
  head_office.site_id = "site-1";
  head_office.secret = "secret-1";
  head_office.branch_enabled = true;
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), head_office));
  EXPECT_EQ(msg(pair(fake.url() + "/ABCD-EFGH")), remote::kIsHeadOfficeText);
  // Both refusals were decided on this PC, before any code was sent out.
  EXPECT_TRUE(fake.requests().empty());

  // The site's identity stays in place with the branch switch off, which shows that the switch is
  // what makes this PC a head office here.
  head_office.branch_enabled = false;
  ASSERT_TRUE(cloud::save_cloud_state(temp.path(), head_office));
  EXPECT_EQ(pair(fake.url() + "/ABCD-EFGH").status, "200 OK");  // a retired machine does not count
}

// The head office's own endpoint on its tunnel port answers the pairing.
class PairingWithHeadOffice : public router_test::TunnelServer {
 protected:
  void SetUp() override {
    TunnelServer::SetUp();
    cloud::branch_link_allowed().store(true);
    // The host name the head office answers to, as a loopback test reaches it.
    cloud::set_remote_host_name("127.0.0.1:" + std::to_string(tunnel_port));
  }
  // The flags are process-wide and successful pairing raises the wake flag, so they are reset
  // before the base class takes the server down.
  void TearDown() override {
    cloud::branch_link_allowed().store(false);
    remote::link_wake_flag().store(false);
    TunnelServer::TearDown();
  }
  // The branch PC has its own database; the inherited temp is the head office's.
  testing_support::TempDb branch_host;
};

TEST_F(PairingWithHeadOffice, TheShownCodePairsOnce) {
  auto hq = schema::open_db(temp.path()).value();
  ASSERT_TRUE(hq.run("INSERT INTO branches(name, created_at) VALUES ('台中', 1)"));
  // Read on the same connection right after the insert, as SQLite keeps the last row id per
  // connection.
  const auto id = hq.last_insert_rowid();
  const std::string code = branch::new_pairing_code(hq, id).value();
  testing_support::ApiCaller caller(branch_host.path());
  const std::string text = "http://127.0.0.1:" + std::to_string(tunnel_port) + "/" + code;
  auto r = caller.post(api::pair_branch_host, "/api/branch-host/pair", "text=" + testing_support::form_encode(text));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  auto state = remote::load_host_state(branch_host.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->branch_id, id);
  EXPECT_EQ(state->branch_name, "台中");
  // Without this the second attempt would be refused on this PC as already paired, and the head
  // office would not be asked about the used code.
  std::filesystem::remove(remote::branch_host_state_path(branch_host.path()));
  auto again = caller.post(api::pair_branch_host, "/api/branch-host/pair", "text=" + testing_support::form_encode(text));
  EXPECT_EQ(again.status, "400 Bad Request");
  // The words are the head office's own, passed on to the user: the first pairing used the code
  // up.
  EXPECT_NE(again.body.find("配對碼錯誤或已過期"), std::string::npos) << again.body;
}

}  // namespace
