#include "cloud/remote_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RemoteAccessState, StartsOffEmptyAndClosed) {
  const auto status = cloud::remote_status_snapshot();
  EXPECT_EQ(status.phase, "off");
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(status.port, 0);
  EXPECT_EQ(cloud::current_remote_host_name(), "");
  EXPECT_EQ(cloud::current_remote_host(), "");
  EXPECT_FALSE(cloud::remote_console_allowed().load());
  EXPECT_FALSE(cloud::branch_link_allowed().load());
  EXPECT_FALSE(cloud::remote_service_wake().load());
}

TEST(RemoteAccessState, SettersReplaceWhatTheReadersSee) {
  cloud::set_remote_status(cloud::kPhaseError, "連線失敗", 18443);
  auto status = cloud::remote_status_snapshot();
  EXPECT_EQ(status.phase, "error");
  EXPECT_EQ(status.message, "連線失敗");
  EXPECT_EQ(status.port, 18443);
  cloud::set_remote_host_name("abc.tunnel.example");
  cloud::set_custom_remote_host("door.example.com");
  EXPECT_EQ(cloud::current_remote_host_name(), "abc.tunnel.example");
  EXPECT_EQ(cloud::current_remote_host(), "door.example.com");
  cloud::set_remote_status(cloud::kPhaseOff, "", 0);
  cloud::set_remote_host_name("");
  cloud::set_custom_remote_host("");
  EXPECT_EQ(cloud::remote_status_snapshot().phase, "off");
  EXPECT_EQ(cloud::current_remote_host(), "");
}

TEST(RemoteAccessState, ReadersSeeTheOldOrTheNewHostNeverAMixture) {
  // Long texts of different lengths, so that a torn copy would show as neither of them.
  const std::string a(4000, 'a');
  const std::string b = std::string(3000, 'b') + ".example";
  cloud::set_custom_remote_host(a);
  constexpr int kReaders = 8;
  constexpr int kReadsEach = 20000;
  std::atomic<int> readers_done{0};
  std::atomic<int> mixtures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kReadsEach; ++i) {
        const std::string seen = cloud::current_remote_host();
        if (seen != a && seen != b && !seen.empty()) mixtures.fetch_add(1);
      }
      readers_done.fetch_add(1);
    });
  }
  std::thread writer([&] {
    for (int i = 0; readers_done.load() < kReaders; ++i) cloud::set_custom_remote_host(i % 3 == 2 ? "" : i % 3 ? b : a);
  });
  for (auto& t : readers) t.join();
  writer.join();
  EXPECT_EQ(mixtures.load(), 0);
  cloud::set_custom_remote_host("");
  EXPECT_EQ(cloud::current_remote_host(), "");
}

}  // namespace
