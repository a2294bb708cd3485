#include "platform/service_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
