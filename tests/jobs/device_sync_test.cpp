// The one-card-machine sync against preview tokens: malformed or stale tokens are refused before
// the card machine is touched, a person the card machine already holds correctly refuses the whole
// request, and two requests racing for one person make one job.
#include <gtest/gtest.h>

#include <thread>

#include "api/apply_routes.h"
#include "jobs/jobs_fixture.h"
#include "people/device_user_record.h"
#include "support/api_call.h"

namespace {

using testing_support::form_encode;

// Every test gets its own simulator, database and pair of people, so a count starts from zero. The
// simulated line carries a single E-series machine at node 1, registered under the simulator's own
// endpoint.
class DeviceSync : public ::testing::Test {
 public:
  void SetUp() override {
    endpoint = line.tcp_endpoint();
    key = site.add_device(endpoint, 1, "E");
    site.add_person(7, 123456, "Ming");
    site.add_person(8, 654321, "Hua");
  }
  // Builds the person's record from the settings now in the database and returns its fingerprint.
  // A token therefore matches only while those settings stay the same. A plan that can't be built
  // throws, so a test never goes on with an empty token.
  std::string token(std::uint32_t user_no) {
    auto active = devices::list_active_devices(site.db);
    auto plan = people::build_device_user_record(site.db, *active, user_no);
    if (!plan) throw std::runtime_error(plan.error().text);
    return plan->fingerprint;
  }
  // Lists are comma-separated and a token is written as number:fingerprint. Each value is
  // form-encoded so that its own separators arrive as data.
  std::string body(const std::string& users, const std::string& tokens) {
    return "device=" + form_encode(key) + "&users=" + form_encode(users) + "&preview_tokens=" + form_encode(tokens);
  }
  // A new caller is made from the database path for each request, so the racing threads share
  // none.
  std::string post(const std::string& b) {
    return testing_support::ApiCaller(site.path).post(api::handle_devices_sync, "/api/devices/sync", b).body;
  }
  // The text goes into the JSON unescaped, so it must hold no quote or backslash.
  std::string refusal(std::string_view text) { return R"({"ok":false,"msg":")" + std::string(text) + R"("})"; }
  std::int64_t jobs() { return site.count("SELECT COUNT(*) FROM apply_jobs"); }

  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  jobs_test::Site site;
  std::string endpoint, key;
};

TEST_F(DeviceSync, MalformedRequestsAreRefusedWithoutTouchingTheCardMachine) {
  const std::string t7 = token(7);
  struct Case {
    std::string body;
    std::string_view text;
  };
  // The same digits in capitals pass the format check but no longer match, so the refusal expected
  // below is the one for a stale token.
  const std::string upper = [&] {
    std::string s = t7;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::vector<Case> cases = {
      {"device=x&users=7&preview_tokens=7:" + t7, "卡機不在目前使用中的設備清單，未建立工作"},
      {body("7,x", "7:" + t7), "人員清單無效"},
      {body("", "7:" + t7), "人員清單無效"},
      {"device=" + form_encode(key) + "&users=7", "缺少同步預覽憑證；請重新預覽，未建立工作"},
      {body("7", "7:" + t7.substr(1)), "同步預覽憑證格式無效；未建立工作"},
      {body("7", "7:" + t7 + "0"), "同步預覽憑證格式無效；未建立工作"},
      {body("7", "7:" + t7.substr(1) + "g"), "同步預覽憑證格式無效；未建立工作"},
      {body("7", " 7:" + t7), "同步預覽憑證格式無效；未建立工作"},
      {body("7", "7" + t7), "同步預覽憑證格式無效；未建立工作"},
      {body("7", "7:" + t7 + ","), "同步預覽憑證格式無效；未建立工作"},
      {body("7", "7:" + t7 + ",7:" + t7), "同步預覽憑證有人員重複；未建立工作"},
      {body("7,8", "7:" + t7), "同步預覽憑證與人員清單不符；請重新預覽，未建立工作"},
      {body("7", "7:0000000000000000"), "人員 #7 的設定在預覽後已變更；請重新預覽，未建立工作"},
      {body("7", "7:" + upper), "人員 #7 的設定在預覽後已變更；請重新預覽，未建立工作"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.body), refusal(c.text)) << c.body;
  // Checked once after all the cases: a single job left by one of them would show here.
  EXPECT_EQ(jobs(), 0);
  EXPECT_TRUE(line.ledger().empty());
}

// Person 8 comes first and could be synced, so a job made before person 7 was looked at would be
// caught.
TEST_F(DeviceSync, APersonAlreadyEqualRefusesTheWholeRequest) {
  site.queue_people(key, {7});
  site.drain(endpoint);
  ASSERT_EQ(site.item_state(7), "verified");
  // Queueing person 7 has already made a job, so the count is compared with this one and not with
  // zero.
  const std::int64_t before = jobs();
  EXPECT_EQ(post(body("8,7", "8:" + token(8) + ",7:" + token(7))),
            refusal("人員 #7 的卡機資料已與設定相符；請重新預覽，未建立工作"));
  EXPECT_EQ(jobs(), before);
}

TEST_F(DeviceSync, RacingRequestsForOnePersonMakeOneJob) {
  // One body serves both threads, so both requests carry a token that was valid when they started.
  const std::string b = body("7", "7:" + token(7));
  std::string first, second;
  std::thread a([&] { first = post(b); });
  std::thread c([&] { second = post(b); });
  a.join();
  c.join();
  // A sum of 0 means both were refused and 2 means both were accepted; either fails.
  const int ok = (first.starts_with(R"({"ok":true)") ? 1 : 0) + (second.starts_with(R"({"ok":true)") ? 1 : 0);
  EXPECT_EQ(ok, 1) << first << "\n" << second;
  EXPECT_EQ(jobs(), 1);
  const std::string job = std::to_string(site.count("SELECT MAX(id) FROM apply_jobs"));
  // Either thread may win, so the full answer is checked on whichever one succeeded.
  EXPECT_EQ(first.starts_with(R"({"ok":true)") ? first : second,
            R"({"ok":true,"id":)" + job + R"(,"msg":"已建立只針對此卡機的同步工作 #)" + job + R"("})");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs"), "指定卡機同步 " + key);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_run_devices WHERE device_key=?1", key), 1);
}

}  // namespace
