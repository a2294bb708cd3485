#include "remote/remote_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

TEST(RemoteAccessState, ReadersSeeTheOldOrTheNewHostNeverAMixture) {
  // Long texts of different lengths, so that a torn copy would show as neither of them.
  const std::string a(4000, 'a');
  const std::string b = std::string(3000, 'b') + ".example";
  remote::set_custom_remote_host(a);
  constexpr int kReaders = 8;
  constexpr int kReadsEach = 20000;
  std::atomic<int> readers_done{0};
  std::atomic<int> mixtures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kReadsEach; ++i) {
        const std::string seen = remote::current_remote_host();
        if (seen != a && seen != b && !seen.empty()) mixtures.fetch_add(1);
      }
      readers_done.fetch_add(1);
    });
  }
  std::thread writer([&] {
    for (int i = 0; readers_done.load() < kReaders; ++i) remote::set_custom_remote_host(i % 3 == 2 ? "" : i % 3 ? b : a);
  });
  for (auto& t : readers) t.join();
  writer.join();
  EXPECT_EQ(mixtures.load(), 0);
  remote::set_custom_remote_host("");
  EXPECT_EQ(remote::current_remote_host(), "");
}

}  // namespace
