#include "platform/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "net/connection_drain.h"
#include "server/head_waiter.h"
#include "server/server.h"

namespace {

// The service starts under a soft limit below its hard one (1,024 is usual) and lifts it.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 512) GTEST_SKIP() << "hard limit " << old.rlim_max;
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(platform::descriptor_limit(), 256u);
  const std::uint64_t raised = platform::raise_descriptor_limit();
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(raised, old.rlim_max == RLIM_INFINITY ? UINT64_MAX : old.rlim_max);
  setrlimit(RLIMIT_NOFILE, &old);
}

// Waiting heads get what the limit leaves after what the rest of the service keeps: under the
// usual 1,024, room stays for every slot's connection and file and for the drains; never none.
TEST(DescriptorLimit, WaitingHeadsGetWhatTheLimitLeaves) {
  const std::size_t usual = server::waiting_heads_for(1024);
  EXPECT_GT(usual, server::kMinWaitingHeads);
  EXPECT_LT(usual, 1024 - 2 * server::MAX_LIVE_CONNECTIONS - net::kMaxDraining);
  EXPECT_EQ(server::waiting_heads_for(64), server::kMinWaitingHeads);
  EXPECT_EQ(server::waiting_heads_for(1 << 20), server::kMaxWaitingHeads);
}

}  // namespace
