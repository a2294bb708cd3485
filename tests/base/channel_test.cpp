/*
 * Fills a bounded channel without waiting, frees and refills one slot, then closes it to show that
 * queued values still come out in order before receive reports the end.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

namespace {

TEST(Channel, TrySendNeverWaitsAndRefusesWhenFullOrClosed) {
  base::Channel<int> ch(64);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(ch.try_send(i)) << i;
  EXPECT_FALSE(ch.try_send(64)) << "64 held, the 65th refused";
  EXPECT_EQ(ch.receive(), 0);
  EXPECT_TRUE(ch.try_send(65)) << "room again after one is taken";
  ch.close();
  EXPECT_FALSE(ch.try_send(66));
  for (int want = 1; want <= 63; ++want) EXPECT_EQ(ch.receive(), want);
  EXPECT_EQ(ch.receive(), 65);
  EXPECT_FALSE(ch.receive()) << "closed and drained";
}

}  // namespace
