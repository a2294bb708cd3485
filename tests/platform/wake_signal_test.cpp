#include "platform/wake_signal.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace {

bool readable(const platform::WakeSignal& s) {
  pollfd p{s.pollable(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(WakeSignal, StaysRaisedUntilDrainedHoweverOftenRaised) {
  platform::WakeSignal s;
  ASSERT_GE(s.pollable(), 0);
  EXPECT_FALSE(readable(s));
  for (int i = 0; i < 100000; ++i) s.raise();  // more than a pipe holds: never blocks
  EXPECT_TRUE(readable(s));
  s.drain();
  EXPECT_FALSE(readable(s));
}

}  // namespace
