// The update worker's passes at chosen times against the fake cloud service: the start-up
// reconciliation, the report of finished runs, checks by mode, and when an automatic install
// is attempted (its window, its spacing, the forced start after a day).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/update_settings.h"
#include "update/update_worker.h"

namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

// 2027-01-04 00:00:00 UTC.
constexpr std::int64_t kMidnight = 1799020800;
constexpr std::int64_t kHour = 3600;

class UpdateWorker : public ::testing::Test {
 protected:
  ScopedEnv zone{"TZ", "UTC"};
  FakeCloud fake;
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
  testing_support::TempDb temp;
  std::int64_t now = kMidnight + 10 * kHour;

  void SetUp() override {
    ::tzset();
    platform::set_wall_clock_for_tests([this] { return platform::WallTime(std::chrono::seconds(now)); });
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
    put(update::kLastCheckKey, std::to_string(now));
  }
  void TearDown() override {
    platform::set_wall_clock_for_tests({});
    ::tzset();
  }
  void put(std::string_view key, std::string_view value) {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(update::write_update_setting(*db, key, value));
  }
  std::string setting(std::string_view key) {
    auto db = schema::open_db(temp.path());
    return db::read_app_setting(*db, key).value().value_or("<none>");
  }
  void exec(const std::string& sql) {
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->exec(sql)) << sql;
  }
  void store_release(std::string_view version) {
    const std::string text = fmt::format(
        "format=1\nproduct=orvi-access\nplatform={}\nversion={}\nurl=https://dl.example.com/o\nsha256={}\nsize=10\n",
        platform::build_platform_name(), version, std::string(64, 'c'));
    put(update::kManifestKey, text);
    put(update::kSignatureKey, testing_support::to_hex(testing_support::sign_with_development_key(
                                   std::string(update::kUpdateDomainLine) + text)));
  }
  void pass() { update::worker_pass(schema::connector(temp.path()), temp.path()); }
  // A pass with the last check just done, so that the stored release stays as it is.
  void pass_after_check() {
    put(update::kLastCheckKey, std::to_string(now));
    pass();
  }
  std::vector<testing_support::CloudRequest> requests_to(std::string_view path) {
    std::vector<testing_support::CloudRequest> out;
    for (auto& r : fake.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // An attempt writes the attempt time (the start itself is refused outside the service).
  bool attempted_at(std::int64_t t) { return setting(update::kLastAttemptKey) == std::to_string(t); }
};

TEST_F(UpdateWorker, StartUpDecidesStaleRunsByTheRunningVersionAndClearsLeftovers) {
  const std::string running(update::running_version());
  exec(fmt::format("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES"
                   "('0.0.1','{0}','auto',{1}),('0.0.1','998.0.0','auto',{1}),('0.0.1','{0}','auto',{2})",
                   running, now - 601, now - 60));
  put(update::kProbationUntilKey, std::to_string(now - 1));
  fs::create_directories(update::update_folder(temp.path()));
  const std::string helper = update::update_folder(temp.path()) + "/helper.exe";
  std::ofstream(helper) << "x";
  update::worker_start_up(schema::connector(temp.path()), temp.path());
  auto db = schema::open_db(temp.path());
  auto rows = db->query_rows("SELECT state,detail FROM update_runs ORDER BY id").value();
  EXPECT_EQ(rows[0][0].s, "success");
  EXPECT_EQ(rows[0][1].s, "更新程式未回報結果，依目前執行版本判定");
  EXPECT_EQ(rows[1][0].s, "unknown");
  EXPECT_EQ(rows[2][0].s, "applying");
  EXPECT_EQ(setting(update::kProbationUntilKey), "<none>");
  EXPECT_FALSE(fs::exists(helper));
}

TEST_F(UpdateWorker, TheFirstPassFollowsTheStartUpAfterSixtySeconds) {
  std::vector<std::string> order;
  int passes = 0;
  exec("INSERT INTO update_runs(from_version,to_version,trigger,state,started_at) VALUES('a','b','auto','success',1)");
  update::run_update_worker(
      schema::connector(temp.path()), temp.path(),
      [&](std::chrono::seconds d) {
        order.push_back(fmt::format("pause {}", d.count()));
        EXPECT_TRUE(requests_to("/api/v1/update/report").size() == static_cast<std::size_t>(passes));
        ++passes;
      },
      [&] { return passes < 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"pause 60", "pause 60"}));
  EXPECT_EQ(requests_to("/api/v1/update/report").size(), 1u);
}

TEST_F(UpdateWorker, ReportsStopAtAnApplyingRunAndARefusalWaits900Seconds) {
  exec(fmt::format("INSERT INTO update_runs(id,from_version,to_version,trigger,state,detail,started_at,finished_at) VALUES"
                   "(5,'1.0.0','1.1.0','auto','success','{}',100,200),"
                   "(6,'1.1.0','1.2.0','auto','applying','',300,NULL),"
                   "(7,'1.1.0','1.2.0','auto','rolled_back','no',400,NULL)",
                   std::string(301, 'x')));
  fake.script({200, R"({"ok":false,"msg":"busy"})"});
  pass();
  EXPECT_EQ(setting(update::kReportRetryAtKey), std::to_string(now + 900));
  EXPECT_EQ(setting(update::kReportedThroughKey), "<none>");
  now += 899;
  pass();
  ASSERT_EQ(requests_to("/api/v1/update/report").size(), 1u);

  now += 1;
  pass();
  auto sent = requests_to("/api/v1/update/report");
  ASSERT_EQ(sent.size(), 2u);
  const json::Value report = json::Object{
      {"platform", platform::build_platform_name()},
      {"reports", json::Array{json::Object{{"at", 200},
                                           {"from", "1.0.0"},
                                           {"reason", std::string(300, 'x')},
                                           {"result", "installed"},
                                           {"to", "1.1.0"}}}}};
  EXPECT_EQ(sent[1].body, json::dump(report));
  EXPECT_EQ(setting(update::kReportedThroughKey), "5");

  exec("UPDATE update_runs SET state='success',finished_at=500 WHERE id=6");
  pass();
  sent = requests_to("/api/v1/update/report");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].body.find(R"("result":"rolled_back")"), std::string::npos) << sent[2].body;
  EXPECT_NE(sent[2].body.find(R"("at":400)"), std::string::npos) << sent[2].body;
  EXPECT_EQ(setting(update::kReportedThroughKey), "7");
}

TEST_F(UpdateWorker, ChecksByModeEverySixHours) {
  struct Case {
    std::string mode;
    std::int64_t since_check;
    bool checks;
  };
  for (const Case& c : std::vector<Case>{{"manual", 21600, true}, {"manual", 21599, false}, {"off", 90000, false},
                                         {"auto", 21600, true}, {"auto", -5000, false}}) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.since_check));
    const auto before = requests_to("/api/v1/update").size();
    put(update::kModeKey, c.mode);
    put(update::kLastCheckKey, std::to_string(now - c.since_check));
    pass();
    EXPECT_EQ(requests_to("/api/v1/update").size() - before, c.checks ? 1u : 0u);
  }
}

TEST_F(UpdateWorker, AnEligibleReleaseStartsInItsWindowOrAfterWaitingADay) {
  store_release("999.0.0");
  pass_after_check();  // 10:00: pending from now on, outside the 03:00 window
  EXPECT_EQ(setting(update::kPendingSinceKey), fmt::format("999.0.0@{}", now));
  EXPECT_EQ(setting(update::kLastAttemptKey), "<none>");

  now = kMidnight + 24 * kHour + 3 * kHour + 59 * 60;  // 03:59 next day: inside
  pass_after_check();
  EXPECT_TRUE(attempted_at(now));
  now += 200;  // within 300 s of the attempt, even though the window is still open
  pass_after_check();
  EXPECT_FALSE(attempted_at(now));

  // The window passed while a retry time lay ahead: from 10:00 the next day it is forced.
  put(update::kRetryAtKey, std::to_string(kMidnight + 34 * kHour - 1));
  now = kMidnight + 34 * kHour - 60;
  pass_after_check();
  EXPECT_FALSE(attempted_at(now));
  now = kMidnight + 34 * kHour;
  pass_after_check();
  EXPECT_TRUE(attempted_at(now));

  // A newer release replaces the pending one and waits its own day.
  store_release("999.0.1");
  now += 400;
  pass_after_check();
  EXPECT_EQ(setting(update::kPendingSinceKey), fmt::format("999.0.1@{}", now));
  EXPECT_FALSE(attempted_at(now));
}

TEST_F(UpdateWorker, WindowAtHalfPastElevenReachesOverMidnight) {
  store_release("999.0.0");
  put(update::kWindowKey, "23:30");
  now = kMidnight + 30 * 60;  // 00:30: 60 minutes after, outside
  pass_after_check();
  EXPECT_FALSE(attempted_at(now));
  now = kMidnight + 24 * kHour + 15 * 60;  // 00:15 the next day: 45 minutes after, inside
  pass_after_check();
  EXPECT_TRUE(attempted_at(now));
}

TEST_F(UpdateWorker, NoAttemptInManualModeForABlockedVersionOrWithoutTheCloud) {
  store_release("999.0.0");
  now = kMidnight + 3 * kHour;
  put(update::kModeKey, "manual");
  pass_after_check();
  EXPECT_FALSE(attempted_at(now));
  put(update::kModeKey, "auto");
  put(update::kBlockedVersionKey, "999.0.0");
  pass_after_check();
  EXPECT_FALSE(attempted_at(now));
  put(update::kBlockedVersionKey, "1.0.0");
  fs::remove(cloud::cloud_state_path(temp.path()));
  pass_after_check();
  EXPECT_FALSE(attempted_at(now));
}

}  // namespace
