#include "remote/remote_access.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoteAccessState, StartsOffEmptyAndClosed) {
  const auto status = remote::remote_status_snapshot();
  EXPECT_EQ(status.phase, "off");
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(status.port, 0);
  EXPECT_EQ(remote::current_remote_host_name(), "");
  EXPECT_EQ(remote::current_remote_host(), "");
  EXPECT_FALSE(remote::remote_console_allowed().load());
  EXPECT_FALSE(remote::branch_link_allowed().load());
  EXPECT_FALSE(remote::remote_service_wake().load());
}

TEST(RemoteAccessState, SettersReplaceWhatTheReadersSee) {
  remote::set_remote_status(remote::kPhaseError, "連線失敗", 18443);
  auto status = remote::remote_status_snapshot();
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.message, "連線失敗");
  EXPECT_EQ(status.port, 18443);
  remote::set_remote_host_name("abc.tunnel.example");
  remote::set_custom_remote_host("door.example.com");
  EXPECT_EQ(remote::current_remote_host_name(), "abc.tunnel.example");
  EXPECT_EQ(remote::current_remote_host(), "door.example.com");
  remote::set_remote_status(remote::kPhaseOff, "", 0);
  remote::set_remote_host_name("");
  remote::set_custom_remote_host("");
  EXPECT_EQ(remote::remote_status_snapshot().phase, "off");
  EXPECT_EQ(remote::current_remote_host(), "");
}

}  // namespace
