#include "platform/service_host.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "cloud/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace sh = platform::service_host;

// Restores the service-manager markers of the environment after the test.
class ServiceEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kNames) {
      const char* v = getenv(n);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[] = {"ORVI_ACCESS_SERVICE", "NOTIFY_SOCKET", "INVOCATION_ID"};
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(ServiceEnvironment, AServiceManagerIsRecognisedByItsMarkers) {
  EXPECT_FALSE(sh::started_by_service_manager());
  setenv("ORVI_ACCESS_SERVICE", "0", 1);
  EXPECT_FALSE(sh::started_by_service_manager());
  setenv("ORVI_ACCESS_SERVICE", "1", 1);
  EXPECT_TRUE(sh::started_by_service_manager());
  unsetenv("ORVI_ACCESS_SERVICE");
  setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
  EXPECT_TRUE(sh::started_by_service_manager());
  unsetenv("NOTIFY_SOCKET");
  // A shell of a desktop session can carry INVOCATION_ID; only a child of init counts.
  setenv("INVOCATION_ID", "0123456789abcdef", 1);
  EXPECT_EQ(sh::started_by_service_manager(), getppid() == 1);
}

TEST_F(ServiceEnvironment, WithoutAServiceManagerNothingRegistersOrReports) {
  EXPECT_FALSE(sh::start_service_dispatcher("OrviAccess", [](int, char**) { ADD_FAILURE() << "entry ran"; }));
  EXPECT_FALSE(sh::register_control_handler("OrviAccess", [](std::uint32_t, std::uint32_t, void*, void*) -> std::uint32_t {
    return 0;
  }));
  EXPECT_FALSE(sh::set_service_status(sh::StatusHandle{1}, sh::StatusRecord{}));
  EXPECT_TRUE(sh::recorded_status_reports().empty());
}

// systemd runs a unit of the notify type as starting until the service says it is ready: the
// program says so once it listens, and that it is stopping on a stop, so that systemd tells a
// service still opening its database from one that failed.
TEST_F(ServiceEnvironment, UnderSystemdTheServiceSaysItIsReadyOnceItListensAndStoppingOnAStop) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv registry("ORVI_ACCESS_REGISTRY_FILE", dir.file("registry.json"));
  testing_support::ScopedEnv cloud(cloud::kCloudUrlEnv,
                                   fmt::format("http://127.0.0.1:{}", testing_support::FakeCloud::refused_port()));
  const std::string socket_path = dir.file("notify");
  const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);

  const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvi-access").string();
  const std::string db = dir.file("agent.sqlite");
  const std::uint16_t port = testing_support::unused_port();
  const std::string address = fmt::format("127.0.0.1:{}", port);
  const char* argv[] = {program.c_str(), "service", db.c_str(), address.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  unsetenv("NOTIFY_SOCKET");

  auto next_message = [&]() -> std::string {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return "(nothing within 60 s)";
    char buf[256];
    const ssize_t n = ::recv(listener, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("(nothing)");
  };
  EXPECT_EQ(next_message(), "READY=1");
  EXPECT_TRUE(testing_support::loopback_accepts(port)) << "ready before it listens";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(next_message(), "STOPPING=1");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(listener);
}

}  // namespace
