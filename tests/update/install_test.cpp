// One installation from the stored, signed update to the hand-off, with a fake program file, a
// fake new release (a script that prints its version), a fake free-space figure and a plain
// HTTP file host on the loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "api/update_install_routes.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "event/work_gate.h"
#include "platform/build_target.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/program_path.h"
#include "platform/service_host.h"
#include "schema/open.h"
#include "support/faulting_files.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/update_settings.h"
#include "update/update_status.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CloudAnswer;
using testing_support::CloudRequest;
using testing_support::FakeCloud;
using testing_support::ScopedEnv;

// Far above the running version, because a release that is not newer would be refused as not
// eligible.
constexpr std::string_view kNewVersion = "999.0.0";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The script is started as a program, so it needs the owner's execute bit. The stream is closed
// before chmod, since a file still open for writing may not be executable.
void write_program(const std::string& path, std::string_view script) {
  std::ofstream(path, std::ios::binary) << script;
  ::chmod(path.c_str(), 0700);
}

// The signature covers the domain line followed by the text, and is stored as hex digits.
std::string signature_of(std::string_view text) {
  return testing_support::to_hex(
      testing_support::sign_with_development_key(std::string(update::kUpdateDomainLine) + std::string(text)));
}

// Each test prepares settings, host and program file, calls install, and then reads the outcome
// back from the database, the update folder and the host's request list. The base address points
// at the same host that serves the package.
class UpdateInstall : public ::testing::Test {
 protected:
  testing_support::TempDb temp;
  FakeCloud host{"site-1.secret-1"};
  ScopedEnv base{cloud::kCloudUrlEnv, host.url()};
  // The package is itself a script, because the installation runs it and compares the version it
  // prints. A test that changes the package has to call store_release again, as digest and size
  // are taken from it at that moment.
  std::string package = fmt::format("#!/bin/sh\necho {}\n", kNewVersion);
  std::string program = temp.dir().file("orvi-access");
  std::string folder = (temp.dir().path() / "update").string();
  std::optional<std::string> served;  // what the host sends for the package, when not the package

  void SetUp() override {
    // The running program, copied as the helper: it notes how it was started and ends at once.
    write_program(program, fmt::format("#!/bin/sh\necho \"$@\" > {}\n", temp.dir().file("helper-args")));
    // The program path, free space, console address and clock overrides live outside the fixture
    // and outlast it unless TearDown takes them back.
    platform::set_running_program_path_for_tests(program);
    platform::set_free_bytes_for_tests(std::nullopt);
    update::set_console_address_source([] { return std::optional<std::string>("127.0.0.1:7010"); });
    host.set_handler([this](const CloudRequest& r) -> std::optional<CloudAnswer> {
      if (r.path != "/files/orvi.bin") return std::nullopt;
      CloudAnswer a;
      a.content_type = "application/octet-stream";
      // When served is set, the body differs from what the stored manifest describes. Mismatching
      // and short downloads are made this way, without touching the signed text.
      a.body = served.value_or(package);
      return a;
    });
    // Site id and secret joined by a dot give the token the fake host was constructed with,
    // "site-1.secret-1".
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
    store_release(kNewVersion, 100);
  }
  // Runs also after a failed assertion, so the next test in the same process does not inherit a
  // replaced program path, space figure, address source or clock.
  void TearDown() override {
    platform::set_running_program_path_for_tests("");
    platform::set_free_bytes_for_tests(std::nullopt);
    update::set_console_address_source({});
    platform::set_wall_clock_for_tests({});
  }

  // The text is signed exactly as it is stored; altering a byte between the two writes would make
  // the stored release fail its signature. The platform comes from this build, so the release is
  // accepted wherever the test runs.
  void store_release(std::string_view version, int rollout) {
    const std::string text = fmt::format(
        "format=1\nproduct=orvi-access\nplatform={}\nversion={}\nurl={}/files/orvi.bin\nsha256={}\nsize={}\n"
        "rollout={}\nnotes=\n",
        platform::build_platform_name(), version, host.url(), crypto::sha256_hex(package), package.size(), rollout);
    put(update::kManifestKey, text);
    put(update::kSignatureKey, signature_of(text));
  }
  // An ASSERT in a helper ends only the helper: the calling test goes on, although it is marked as
  // failed.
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
  // Tests address the columns by position: 1 is the new version, 2 the trigger, 3 the state and 4
  // the detail. Ordering by id makes the last row the latest run.
  std::vector<db::Row> runs() {
    auto db = schema::open_db(temp.path());
    return db->query_rows("SELECT from_version,to_version,trigger,state,detail FROM update_runs ORDER BY id").value();
  }
  // install_update expects the claim to be held already and gives it up itself on success and on
  // refusal. Tests that install several times rely on this, as the claim would otherwise fail the
  // second time.
  void install(std::string_view trigger) {
    ASSERT_TRUE(update::try_claim_install());
    update::install_update(schema::connector(temp.path()), temp.path(), trigger);
  }
};

TEST_F(UpdateInstall, HandsOverToTheHelperWithItsCommandLineAndLeavesNothingHeld) {
  testing_support::FaultingLayer layer;
  std::vector<std::string> points;
  {
    testing_support::FaultingFiles files;
    install(update::kTriggerManual);
    points = files.point_labels();
  }
  // The update folder and the old helper copy's removal go through the file calls.
  for (const char* point : {"creation of folder update", "removal of helper.exe"})
    EXPECT_NE(std::find(points.begin(), points.end(), point), points.end()) << "not met: " << point;
  EXPECT_EQ(setting(update::kLastErrorKey), "更新程式提前結束，未更換版本");
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1].s, kNewVersion);
  EXPECT_EQ(rows[0][2].s, "manual");
  EXPECT_EQ(rows[0][3].s, "applying");  // left to the helper or the worker
  // The running program was copied as the helper, and its script writes its arguments to this
  // file. The line therefore proves both that the copy was started and in which order it got
  // database, console address and program path.
  EXPECT_EQ(read_all(temp.dir().file("helper-args")),
            fmt::format("update-apply {} 127.0.0.1:7010 1 {}\n", temp.path(), program));
  EXPECT_EQ(read_all(folder + "/staged.exe"), package);
  EXPECT_EQ(read_all(folder + "/helper.exe"), read_all(program));
  // A missing file reads as empty, so this also proves that the manifest was written beside the
  // package.
  EXPECT_FALSE(read_all(folder + "/staged.manifest").empty());
  // The comparison is exact, not a test of single bits: the folder is open to its owner alone, and
  // the signature file is readable and writable by the owner without being executable.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder + "/staged.sig").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The download carried the site token: the package lives on the cloud service's address.
  EXPECT_EQ(host.requests().at(0).headers.at("authorization"), "Bearer site-1.secret-1");
  const auto st = update::install_status();
  EXPECT_FALSE(st.busy);
  EXPECT_EQ(st.phase, "");
  EXPECT_EQ(st.progress, 0u);
  // The mark was this installation's own and is gone: a restore could take it now.
  ASSERT_TRUE(event::try_begin_maintenance());
  event::end_maintenance();
}

// The staged bytes match the stored digest, so the download is skipped, while the run row shows
// that the installation still went on from there.
TEST_F(UpdateInstall, AMatchingStagedFileIsUsedWithoutARequest) {
  fs::create_directories(folder);
  write_program(folder + "/staged.exe", package);
  install(update::kTriggerManual);
  EXPECT_TRUE(host.requests().empty());
  EXPECT_EQ(runs().size(), 1u);
}

// The cases are a wrong version, the right version with exit code 3, and a file the system cannot
// execute. The second shows that the printed version alone is not enough.
TEST_F(UpdateInstall, PreflightFailuresLeaveASelfTestRow) {
  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"#!/bin/sh\necho 1.0.0\n", "新版自我檢查失敗（回報 1.0.0）"},
      {fmt::format("#!/bin/sh\necho {}\nexit 3\n", kNewVersion), fmt::format("新版自我檢查失敗（回報 {}）", kNewVersion)},
      {"not a program\n", "新版無法執行：Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    package = c.script;
    // The release is signed anew for each script, so the digest holds and the failure comes from
    // the self test. The staged file of the previous round no longer matches and is downloaded
    // again.
    store_release(kNewVersion, 100);
    install(update::kTriggerManual);
    EXPECT_EQ(setting(update::kLastErrorKey), c.error);
    const auto rows = runs();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[3].s, "self_test_failed");
    EXPECT_EQ(rows.back()[4].s, c.error);
  }
  // The helper copy is made only after the self test, so three failed ones leave none behind.
  EXPECT_FALSE(fs::exists(folder + "/helper.exe"));
}

// The script uses exec so that sleep takes the place of the shell: ending the started process ends
// the sleep too, instead of leaving a child behind.
TEST_F(UpdateInstall, APreflightRunThatHangsIsEndedAfterFifteenSeconds) {
  package = "#!/bin/sh\nexec sleep 60\n";
  store_release(kNewVersion, 100);
  install(update::kTriggerManual);
  EXPECT_EQ(setting(update::kLastErrorKey), "新版自我檢查逾時");
  EXPECT_EQ(runs().back()[3].s, "self_test_failed");
}

TEST_F(UpdateInstall, ShortFreeSpaceIsRefusedWithMebibytesRoundedUp) {
  // One byte more than a mebibyte: rounding up shows 2 MB, where cutting off would show 1.
  platform::set_free_bytes_for_tests(std::optional<std::uint64_t>{1048577});
  install(update::kTriggerManual);
  const std::string error = setting(update::kLastErrorKey);
  EXPECT_TRUE(error.starts_with("主機剩餘空間不足，沒有下載新版：需要約 ")) << error;
  EXPECT_TRUE(error.ends_with("MB，只剩 2 MB")) << error;
  // The space check comes before the download, so the host is never asked.
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(UpdateInstall, ManualIgnoresTheRolloutButNotTheBlockedVersion) {
  // A share of 0 admits no installation, so the automatic trigger is refused. The manual one
  // passes over the share and leaves the single run row that both later counts refer to.
  store_release(kNewVersion, 0);
  install(update::kTriggerAuto);
  EXPECT_EQ(setting(update::kLastErrorKey), "這個版本不符合安裝條件");
  install(update::kTriggerManual);
  EXPECT_EQ(runs().size(), 1u);

  put(update::kBlockedVersionKey, kNewVersion);
  install(update::kTriggerManual);
  EXPECT_EQ(setting(update::kLastErrorKey), "這個版本不符合安裝條件");
  EXPECT_EQ(runs().size(), 1u);
  // Only the automatic refusal counted; the manual one wrote nothing of the retry.
  EXPECT_EQ(setting(update::kRetryCountKey), "1");
}

TEST_F(UpdateInstall, AutomaticFailuresBackOffAndPendingDeviceWorkDoesNotCount) {
  // The clock stands still for the whole test, so each expected retry time is simply now plus the
  // delay.
  std::int64_t now = 1'800'000'000;
  platform::set_wall_clock_for_tests([&] { return platform::WallTime(std::chrono::seconds(now)); });
  exec("PRAGMA foreign_keys=OFF; INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
       "VALUES(1,1,'d','e',0,x'00','sent')");
  install(update::kTriggerAuto);
  EXPECT_EQ(setting(update::kLastErrorKey), "有未完成的事件佇列移除工作，稍後再試");
  // Waiting for device work postpones the next attempt by 300 seconds but leaves the count at 0,
  // so the first real failure below still begins with the shortest delay.
  EXPECT_EQ(setting(update::kRetryCountKey), "0");
  EXPECT_EQ(setting(update::kRetryAtKey), std::to_string(now + 300));
  exec("DELETE FROM queue_advances");

  platform::set_free_bytes_for_tests(std::optional<std::uint64_t>{0});
  // The delay grows with each counted failure and stays at 21600 seconds from the fourth on. The
  // stored retry time does not hold back a direct call, which is why five attempts can run at one
  // frozen moment.
  for (std::int64_t delay : {300, 900, 3600, 21600, 21600}) {
    install(update::kTriggerAuto);
    EXPECT_EQ(setting(update::kRetryAtKey), std::to_string(now + delay));
  }
  EXPECT_EQ(setting(update::kRetryCountKey), "5");
  EXPECT_EQ(setting(update::kRetryVersionKey), kNewVersion);
  // Another version starts its count anew.
  store_release("999.0.1", 100);
  install(update::kTriggerAuto);
  EXPECT_EQ(setting(update::kRetryCountKey), "1");
}

// The test holds the mark as a restore would. The refused installation must not end a mark it did
// not set, so a second attempt to take it still fails afterwards.
TEST_F(UpdateInstall, AHeldMaintenanceMarkRefusesAndIsNotEnded) {
  ASSERT_TRUE(event::try_begin_maintenance());
  install(update::kTriggerManual);
  EXPECT_EQ(setting(update::kLastErrorKey), "系統已有更新或維護作業，請完成後再更新");
  EXPECT_FALSE(event::try_begin_maintenance());  // still the restore's
  event::end_maintenance();
}

TEST_F(UpdateInstall, WithoutAStoredReleaseNothingIsDownloaded) {
  exec("DELETE FROM app_settings WHERE key IN ('update_manifest','update_signature')");
  install(update::kTriggerManual);
  EXPECT_EQ(setting(update::kLastErrorKey), "還沒有可安裝的版本");
  // The refusal comes before the update folder is created.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UpdateInstall, TheRouteRefusesInConsoleModeAndASecondStartWhileOneRuns) {
  testing_support::ApiCaller caller{temp.path()};
  auto console = caller.post(api::install_update_now, "/api/update/install", "");
  EXPECT_EQ(console.status, "200 OK");
  EXPECT_NE(console.body.find("只有以系統服務執行時才能自動更新"), std::string::npos) << console.body;

  // From here to the end of the test the process counts as a service; the console refusal above
  // had to be asked for first.
  const testing_support::ScopedServiceMode service;
  ASSERT_TRUE(update::try_claim_install());  // an installation already runs
  auto second = caller.post(api::install_update_now, "/api/update/install", "");
  EXPECT_NE(second.body.find("更新已在進行中"), std::string::npos) << second.body;
  // Without giving the claim back, the next call would again be refused as already running.
  update::release_install();

  auto started = caller.post(api::install_update_now, "/api/update/install", "");
  EXPECT_NE(started.body.find("開始更新；服務會短暫重新啟動"), std::string::npos) << started.body;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The answer arrives while the installation is still running, so the test waits for it; TearDown
  // would otherwise take back the program path and the address source under its feet. The check
  // after the loop tells an end from a timeout.
  while (update::install_status().busy && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(update::install_status().busy);
  EXPECT_EQ(runs().at(0)[2].s, "manual");
}

// 立即更新 answers the refusal of an install refused at once, not that the update began: a
// version that may not be installed here, a package that does not match its signature, a
// download that ended short.
TEST_F(UpdateInstall, TheRouteAnswersARefusalThatComesAtOnce) {
  const testing_support::ScopedServiceMode service;
  // The refusals come from different depths: the blocked version stops before any download, the
  // other body has the right length but a wrong digest, and the short one leaves a part file
  // behind.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string refusal;
  } cases[] = {
      {"the version failed here before", [&] { put(update::kBlockedVersionKey, kNewVersion); }, "這個版本不符合安裝條件"},
      {"a package that does not match", [&] { served = std::string(package.size(), 'x'); }, "更新檔與簽章內容不符，已拒絕"},
      {"a download cut short", [&] { served = package.substr(0, 10); },
       fmt::format("下載更新中斷（已收 10／{} 位元組，下次接著下載）", package.size())},
  };
  testing_support::ApiCaller caller{temp.path()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto answer = caller.post(api::install_update_now, "/api/update/install", "");
    // A refusal is still a 200 answer; the body says that it failed and why.
    EXPECT_EQ(answer.status, "200 OK");
    EXPECT_NE(answer.body.find("\"ok\":false"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(c.refusal), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("開始更新"), std::string::npos) << answer.body;
    EXPECT_FALSE(update::install_status().busy);
    // Each trace would spoil the next case: a blocked version refuses before the download, and a
    // leftover part would turn a fresh download into a resume.
    served.reset();
    exec("DELETE FROM app_settings WHERE key='update_blocked_version'");
    fs::remove_all(folder);
  }
}

}  // namespace
