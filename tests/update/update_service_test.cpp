// `update-apply` against a running `service` that the program's own stand-in service manager
// runs: the real program file, the real service processes and the one service control. A good
// release replaces the program and the service answers from it; a release whose program answers
// with another version is put back, and the old program answers again. Each run prints what the
// update did and when.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cli/update_verbs.h"
#include "cloud/cloud_client.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "host.h"
#include "platform/build_target.h"
#include "platform/service_control.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/update_settings.h"

namespace {

namespace fs = std::filesystem;
namespace sh = platform::service_host;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}
void write_all(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

fs::path built_program() { return fs::read_symlink("/proc/self/exe").parent_path() / "orvi-access"; }

// The same version text with its last digit moved on: as long as the running one, so that a copy
// of the program can carry it in the same bytes.
std::string other_version(std::string version) {
  char& last = version.back();
  last = last == '9' ? '0' : static_cast<char>(last + 1);
  return version;
}

// This build's program reporting `version` instead of its own: the version text is replaced
// wherever the program keeps it as a text of its own. Empty when it keeps none.
std::string program_reporting(std::string_view version) {
  std::string bytes = read_all(built_program());
  const std::string running = ORVI_VERSION;
  int replaced = 0;
  for (std::size_t at = bytes.find(running); at != std::string::npos; at = bytes.find(running, at + 1)) {
    const std::size_t end = at + running.size();
    if (at == 0 || bytes[at - 1] != '\0' || end >= bytes.size() || (bytes[end] != '\0' && bytes[end] != '\n')) continue;
    bytes.replace(at, running.size(), version);
    ++replaced;
  }
  return replaced > 0 ? bytes : std::string();
}

// The real service control with every request and every change of state noted with its time.
class Timeline : public platform::ServiceControl {
 public:
  Timeline() { platform::set_service_control_for_tests(this); }
  ~Timeline() override { platform::set_service_control_for_tests(nullptr); }

  void note(std::string what) {
    std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format("{:7.2f} s  {}", std::chrono::duration<double>(Clock::now() - began_).count(), what));
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += "  " + l + "\n";
    return all;
  }

  void request_stop(std::string_view name) override {
    note("stop requested");
    ServiceControl::request_stop(name);
  }
  void request_start(std::string_view name) override {
    note("start requested");
    ServiceControl::request_start(name);
  }
  std::optional<std::uint32_t> query_state(std::string_view name) override {
    auto state = ServiceControl::query_state(name);
    if (state != last_) {
      last_ = state;
      note(state == sh::kStateRunning       ? "state: running"
           : state == sh::kStateStopped     ? "state: stopped"
           : state == sh::kStateStopPending  ? "state: stop pending"
           : state == sh::kStateStartPending ? "state: start pending"
                                             : fmt::format("state: {}", state.value_or(0)));
    }
    return state;
  }

 private:
  const Clock::time_point began_ = Clock::now();
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::optional<std::uint32_t> last_;
};

// A data folder whose service is registered with the stand-in as an installation registers it,
// the program file beside the database; the service runs until the end of the test.
class UpdateOfRunningService : public ::testing::Test {
 protected:
  UpdateOfRunningService()
      : registry_("ORVI_ACCESS_REGISTRY_FILE", dir_.file("registry.json")),
        cloud_(cloud::kCloudUrlEnv, fmt::format("http://127.0.0.1:{}", testing_support::FakeCloud::refused_port())) {}

  void SetUp() override {
    ASSERT_NE(port_, 0);
    fs::create_symlink(built_program(), program_);
    ASSERT_TRUE(platform::install_standin_service(
        host::kServiceName, fmt::format("\"{}\" service \"{}\" {}", program_.string(), db_path_, address_), "demand"));
    {
      auto db = schema::open_db(db_path_);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec(fmt::format("INSERT INTO update_runs(from_version,to_version,trigger,started_at) "
                                       "VALUES('{}','{}','manual',1)",
                                       ORVI_VERSION, next_)));
    }
    ASSERT_TRUE(platform::run_sc({"start", host::kServiceName}));
    ASSERT_TRUE(answers(ORVI_VERSION)) << "the service never answered before the update";
  }

  void TearDown() override {
    (void)platform::run_sc({"stop", host::kServiceName});
    const auto deadline = Clock::now() + 30s;
    auto alive = [] {
      auto state = platform::standin_service_state(host::kServiceName);
      return state && *state != sh::kStateStopped;
    };
    while (alive() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // A service that would not stop must not outlive the test.
    if (auto stored = base::json::parse(read_all(dir_.path() / "service_OrviAccess.json")); stored && alive())
      if (const auto* pid = stored->find("pid"); pid && pid->as_int64().value_or(0) > 0)
        ::kill(static_cast<pid_t>(*pid->as_int64()), SIGKILL);
    platform::remove_standin_service(host::kServiceName);
  }

  // Polls the console until it answers healthy with `version`.
  bool answers(std::string_view version, std::chrono::seconds limit = 60s) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (cli::probe_console_health(address_, version)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // A signed release of `program` as the installation stages it for the helper.
  void stage(std::string_view program) const {
    const fs::path folder = update::update_folder(db_path_);
    fs::create_directories(folder);
    write_all(folder / update::kStagedFile, program);
    const std::string manifest = fmt::format(
        "format=1\nproduct=orvi-access\nplatform={}\nversion={}\nurl=https://dl.example.com/o\nsha256={}\nsize={}\n",
        platform::build_platform_name(), next_, crypto::sha256_hex(program), program.size());
    write_all(folder / update::kStagedManifestFile, manifest);
    write_all(folder / update::kStagedSignatureFile,
              testing_support::to_hex(testing_support::sign_with_development_key(
                  std::string(update::kUpdateDomainLine) + manifest)));
  }

  // The helper's run with the pauses shortened: the waits keep their number of tries.
  cli::VerbResult apply(Timeline& timeline) const {
    timeline.note("update-apply begins");
    auto done = cli::run_update_apply({db_path_, address_, "1", program_.string()}, [&](std::chrono::milliseconds d) {
      if (d >= 3s) timeline.note("health probed, the next one after a pause");
      std::this_thread::sleep_for(d / 4);
    });
    timeline.note("update-apply ends");
    return done;
  }

  std::pair<std::string, std::string> run_row() const {
    auto db = schema::open_db(db_path_);
    if (!db) return {};
    auto rows = db->query_rows("SELECT state,detail FROM update_runs WHERE id=1");
    if (!rows || rows->empty()) return {};
    return {(*rows)[0][0].s, (*rows)[0][1].s};
  }

  testing_support::TempDir dir_;
  testing_support::ScopedEnv registry_;
  testing_support::ScopedEnv cloud_;
  const std::string db_path_ = dir_.file("agent.sqlite");
  const fs::path program_ = dir_.path() / "orvi-access";
  const std::uint16_t port_ = testing_support::unused_port();
  const std::string address_ = fmt::format("127.0.0.1:{}", port_);
  const std::string next_ = other_version(ORVI_VERSION);
};

TEST_F(UpdateOfRunningService, AGoodReleaseReplacesTheProgramAndTheServiceAnswersFromIt) {
  const std::string old_program = read_all(built_program());
  const std::string release = program_reporting(next_);
  ASSERT_FALSE(release.empty()) << "the program keeps no version text of its own";
  stage(release);

  Timeline timeline;
  auto done = apply(timeline);
  const bool new_answers = cli::probe_console_health(address_, next_);
  timeline.note(new_answers ? "the service answers as " + next_ : "the service does not answer as " + next_);
  std::printf("good release %s -> %s:\n%s", ORVI_VERSION, next_.c_str(), timeline.text().c_str());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_row(), std::pair(std::string(update::kRunSuccess), fmt::format("已更新到 {}", next_)));
  EXPECT_TRUE(new_answers);
  EXPECT_TRUE(read_all(program_) == release) << "the program file is not the release";
  EXPECT_TRUE(read_all(program_.string() + ".prev") == old_program) << "the old program was not kept";
  EXPECT_FALSE(fs::exists(fs::path(update::update_folder(db_path_)) / update::kStagedFile));
  auto db = schema::open_db(db_path_);
  ASSERT_TRUE(db);
  EXPECT_EQ(db::read_app_setting(*db, update::kProbationUntilKey).value(), std::nullopt);
}

TEST_F(UpdateOfRunningService, AReleaseThatFailsItsHealthCheckIsRolledBackAndTheOldProgramAnswersAgain) {
  // The release's program still reports the running version, not the one its manifest names.
  const std::string old_program = read_all(built_program());
  const std::string release = old_program + "release that reports the wrong version";
  stage(release);

  Timeline timeline;
  auto done = apply(timeline);
  const bool old_answers = answers(ORVI_VERSION);
  timeline.note(old_answers ? std::string("the service answers as " ORVI_VERSION) : "the old program does not answer");
  std::printf("failing release %s -> %s:\n%s", ORVI_VERSION, next_.c_str(), timeline.text().c_str());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(run_row(), std::pair(std::string(update::kRunRolledBack),
                                 fmt::format("{} 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版", next_)));
  EXPECT_TRUE(old_answers) << "the old program does not answer after the rollback";
  EXPECT_TRUE(read_all(program_) == old_program) << "the program file is not the old program";
  auto db = schema::open_db(db_path_);
  ASSERT_TRUE(db);
  EXPECT_EQ(db::read_app_setting(*db, update::kBlockedVersionKey).value(), next_);
}

// A large site's first start after an upgrade opens the database for longer than the helper's 30
// probes 3 s apart once allowed: here the service command goes through a wrapper that, once
// asked, reports the start pending for 95 s before the program runs, as the service reports it
// while it opens. The release installs and stays; the wait ends as soon as the console answers.
class SlowFirstStartOfTheNewRelease : public UpdateOfRunningService {
 protected:
  static constexpr int kOpeningSeconds = 95;
  const fs::path wrapper_ = dir_.path() / "slow-first-start";
  const fs::path marker_ = dir_.path() / "slow-start-seconds";

  void register_through_wrapper() const {
    write_all(wrapper_, fmt::format(
                            "#!/bin/sh\n"
                            "if [ -e '{0}' ]; then\n"
                            "  seconds=$(cat '{0}'); rm -f '{0}'\n"
                            "  printf '%s {1}\\n' \"$$\" > \"${2}\"\n"
                            "  sleep \"$seconds\"\n"
                            "fi\n"
                            "exec \"$@\"\n",
                            marker_.string(), sh::kStateStartPending, sh::kStatusFileEnv));
    fs::permissions(wrapper_, fs::perms::owner_all);
    ASSERT_TRUE(platform::install_standin_service(
        host::kServiceName,
        fmt::format("\"{}\" \"{}\" service \"{}\" {}", wrapper_.string(), program_.string(), db_path_, address_),
        "demand"));
  }
};

TEST_F(SlowFirstStartOfTheNewRelease, AGoodReleaseWhoseFirstStartOpensLongerThanNinetySecondsInstallsAndStays) {
  const std::string release = program_reporting(next_);
  ASSERT_FALSE(release.empty()) << "the program keeps no version text of its own";
  stage(release);
  register_through_wrapper();
  write_all(marker_, std::to_string(kOpeningSeconds));

  Timeline timeline;
  const auto began = Clock::now();
  auto done = apply(timeline);
  const auto took = Clock::now() - began;
  const bool new_answers = answers(next_, 5s);
  timeline.note(new_answers ? "the service answers as " + next_ : "the service does not answer as " + next_);
  std::printf("slow first start %s -> %s:\n%s", ORVI_VERSION, next_.c_str(), timeline.text().c_str());
  ASSERT_TRUE(done) << done.error();
  EXPECT_GE(took, std::chrono::seconds(kOpeningSeconds)) << "the start was not slow";
  EXPECT_LT(took, std::chrono::seconds(kOpeningSeconds + 60)) << "the wait went on after the console answered";
  EXPECT_EQ(run_row(), std::pair(std::string(update::kRunSuccess), fmt::format("已更新到 {}", next_)));
  EXPECT_TRUE(new_answers);
  EXPECT_TRUE(read_all(program_) == release) << "the program file is not the release";
  auto db = schema::open_db(db_path_);
  ASSERT_TRUE(db);
  EXPECT_EQ(db::read_app_setting(*db, update::kBlockedVersionKey).value(), std::nullopt) << "the release was blocked";
  EXPECT_EQ(db::read_app_setting(*db, update::kProbationUntilKey).value(), std::nullopt);
}

}  // namespace
