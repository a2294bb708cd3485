// The whole program under `update-apply`: a fake service manager starts and stops real `serve`
// processes against a simulated card machine. The "new" program reports the running version,
// not the release's, so it is rolled back; an event queued on the machine during its probation
// must stay there and be collected exactly once by the program that runs afterwards.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/update_verbs.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "event/collection_fixture.h"
#include "platform/build_target.h"
#include "platform/process.h"
#include "platform/service_control.h"
#include "platform/service_host.h"
#include "support/fake_cloud.h"
#include "support/loopback_socket.h"
#include "update/install.h"
#include "update/update_settings.h"

namespace {

using namespace collection_test;
namespace fs = std::filesystem;

class ServedProgram {
 public:
  ServedProgram(const std::string& db_path, const std::string& bind, const std::string& device) {
    const auto exe = fs::read_symlink("/proc/self/exe").parent_path() / "orvi-access";
    auto child = platform::start_child_process({exe.string(), "serve", db_path, bind, device}, nullptr);
    if (!child) throw std::runtime_error(child.error());
    child_ = *child;
  }
  ~ServedProgram() {
    platform::kill_child(child_);
    (void)platform::wait_child(child_);
  }

 private:
  platform::ChildProcess child_;
};

// The service is the served program: stop ends the process, start runs a new one.
class ServingService : public platform::ServiceControl {
 public:
  ServingService(std::string db_path, std::string bind, std::string device)
      : db_path_(std::move(db_path)), bind_(std::move(bind)), device_(std::move(device)) {
    platform::set_service_control_for_tests(this);
  }
  ~ServingService() override { platform::set_service_control_for_tests(nullptr); }
  std::function<void(int start)> after_start;
  int starts = 0;

  void start_now() { served_ = std::make_unique<ServedProgram>(db_path_, bind_, device_); }
  std::expected<void, std::string> connect_manager() override { return {}; }
  std::expected<void, std::string> open_service(std::string_view) override { return {}; }
  void request_stop(std::string_view) override { served_.reset(); }
  void request_start(std::string_view) override {
    start_now();
    if (after_start) after_start(++starts);
  }
  std::optional<std::uint32_t> query_state(std::string_view) override {
    return served_ ? platform::service_host::kStateRunning : platform::service_host::kStateStopped;
  }

 private:
  std::string db_path_, bind_, device_;
  std::unique_ptr<ServedProgram> served_;
};

TEST(UpdateRollbackEndToEnd, EventsQueuedDuringProbationAreCollectedOnceAfterTheRollback) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string bind = fmt::format("127.0.0.1:{}", testing_support::unused_port());
  ServingService service(site.path, bind, s.tcp_endpoint() + "@2");
  s.queue_event(2, sim::make_event(nth_event(0)));
  service.start_now();
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 1; }, 30s));
  // In service the install holds the maintenance mark, so no removal is under way when the
  // service is stopped; here the stop is a kill, so wait until the first removal is proven.
  ASSERT_TRUE(eventually(
      [&] {
        return queue_length(s, 2) == 0 &&
               site.count("SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'") == 1 &&
               site.count("SELECT COUNT(*) FROM queue_advances WHERE state!='confirmed'") == 0;
      },
      30s));

  const std::string folder = update::update_folder(site.path);
  fs::create_directories(folder);
  const std::string staged = "#!/bin/sh\necho 999.0.0\n";
  std::ofstream(folder + "/staged.exe", std::ios::binary) << staged;
  const std::string manifest = fmt::format(
      "format=1\nproduct=orvi-access\nplatform={}\nversion=999.0.0\nurl=https://dl.example.com/o\nsha256={}\nsize={}\n",
      platform::build_platform_name(), crypto::sha256_hex(staged), staged.size());
  std::ofstream(folder + "/staged.manifest", std::ios::binary) << manifest;
  std::ofstream(folder + "/staged.sig", std::ios::binary)
      << testing_support::to_hex(
             testing_support::sign_with_development_key(std::string(update::kUpdateDomainLine) + manifest));
  const std::string program = fs::path(site.path).parent_path() / "program-file";
  std::ofstream(program) << "old program";
  ASSERT_TRUE(site.db.exec("INSERT INTO update_runs(from_version,to_version,trigger,started_at) "
                           "VALUES('0.1.0','999.0.0','manual',1)"));
  site.db = db::Db{};  // the database file is replaced by the rollback

  service.after_start = [&](int start) {
    if (start == 1) s.queue_event(2, sim::make_event(nth_event(1)));
  };
  // Real pauses, so that the new program runs its probation for a few seconds.
  auto done = cli::run_update_apply({site.path, bind, "1", program},
                                    [](std::chrono::milliseconds) { std::this_thread::sleep_for(100ms); });
  ASSERT_TRUE(done) << done.error();
  site.db = must_open(site.path);
  auto state = site.db.query_text("SELECT state FROM update_runs WHERE id=1");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->value_or(""), "rolled_back");
  EXPECT_EQ(db::read_app_setting(site.db, update::kBlockedVersionKey).value().value_or(""), "999.0.0");

  ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }, 30s));
  site.db = must_open(site.path);
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 2; }, 30s));
  expect_exactly_once(site, s, s.tcp_endpoint());
}

}  // namespace
