// tools/install_service.sh on a machine where systemd does not run: the service is registered
// with the program's own stand-in, its command line keeping paths with spaces whole, started on
// demand, and the stand-in runs it from that registration until it is stopped.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cloud/cloud_client.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "support/fake_cloud.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace sh = platform::service_host;
using namespace std::chrono_literals;

int run_script(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string shell = "/bin/bash", script = ORVI_INSTALL_SCRIPT;
  argv.push_back(shell.data());
  argv.push_back(script.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(InstallServiceScript, RegistersTheServiceWithTheStandInWhichRunsIt) {
  if (access("/run/systemd/system", F_OK) == 0) GTEST_SKIP() << "systemd runs here";
  testing_support::TempDir dir;
  const std::filesystem::path data = dir.path() / "data folder";
  std::filesystem::create_directories(data);
  testing_support::ScopedEnv registry("ORVI_ACCESS_REGISTRY_FILE", (data / "registry.json").string());
  testing_support::ScopedEnv cloud(cloud::kCloudUrlEnv,
                                   fmt::format("http://127.0.0.1:{}", testing_support::FakeCloud::refused_port()));
  const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvi-access").string();
  const std::string database = (data / "agent.sqlite").string();
  const std::uint16_t port = testing_support::unused_port();

  EXPECT_EQ(run_script({program}), 2) << "too few arguments";
  EXPECT_EQ(run_script({(dir.path() / "no-program").string(), database}), 1);
  EXPECT_FALSE(platform::service_command_line("OrviAccess"));

  ASSERT_EQ(run_script({program, database, fmt::format("127.0.0.1:{}", port)}), 0);
  EXPECT_EQ(platform::service_command_line("OrviAccess"),
            fmt::format("\"{}\" service \"{}\" 127.0.0.1:{}", program, database, port));
  auto configuration = platform::run_sc({"qc", "OrviAccess"});
  ASSERT_TRUE(configuration);
  EXPECT_NE(configuration->find("DEMAND_START"), std::string::npos);

  ASSERT_TRUE(platform::run_sc({"start", "OrviAccess"}));
  EXPECT_TRUE(within(60s, [] { return platform::standin_service_state("OrviAccess") == sh::kStateRunning; }));
  EXPECT_TRUE(within(30s, [&] { return testing_support::loopback_accepts(port); })) << "the service does not listen";
  (void)platform::run_sc({"stop", "OrviAccess"});
  EXPECT_TRUE(within(30s, [] { return platform::standin_service_state("OrviAccess") == sh::kStateStopped; }));
  platform::remove_standin_service("OrviAccess");
}

}  // namespace
