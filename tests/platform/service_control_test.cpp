// The one service control on a machine where systemd does not run the service: a service
// registered with the program's own stand-in is driven through the stand-in; one it does not
// know cannot be opened, and without the stand-in's folder there is no manager to reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/service_control.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

namespace sh = platform::service_host;
using namespace std::chrono_literals;

bool state_becomes(platform::ServiceControl& control, std::string_view name, std::uint32_t wanted) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (control.query_state(name) == wanted) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ServiceControl, DrivesAServiceRegisteredWithTheStandInAndRefusesOneItDoesNotKnow) {
  if (access("/run/systemd/system", F_OK) == 0) GTEST_SKIP() << "systemd runs here";
  testing_support::TempDir dir;
  const auto folder = dir.path() / "data";
  testing_support::ScopedEnv registry("ORVI_ACCESS_REGISTRY_FILE", (folder / "registry.json").string());
  platform::ServiceControl control;
  const std::string name = "OrviAccessControlTest";

  auto unreachable = control.connect_manager();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "No such file or directory");

  const auto program = dir.path() / "svc";
  std::ofstream(program) << "#!/bin/sh\nexec sleep 300\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(platform::install_standin_service(name, "\"" + program.string() + "\" service", "demand"));
  EXPECT_TRUE(control.connect_manager());
  EXPECT_TRUE(control.open_service(name));
  EXPECT_EQ(control.query_state(name), sh::kStateStopped);
  control.request_start(name);
  EXPECT_TRUE(state_becomes(control, name, sh::kStateRunning));
  control.request_stop(name);
  EXPECT_TRUE(state_becomes(control, name, sh::kStateStopped));

  auto unknown = control.open_service("OrviAccessNotInstalled");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No such file or directory");
  EXPECT_EQ(control.query_state("OrviAccessNotInstalled"), std::nullopt);
  platform::remove_standin_service(name);
}

}  // namespace
