// The summary line of a queued apply job.
#include <gtest/gtest.h>

#include "jobs/apply_counts.h"

namespace {

TEST(ApplyCountsText, TheQueuedCountAlwaysThenWhatIsNotZero) {
  EXPECT_EQ(jobs::apply_counts_text(3, 0, 0), "已排入 3 台");
  EXPECT_EQ(jobs::apply_counts_text(0, 1, 2), "已排入 0 台；2 台無變更；1 台離線待套用");
  EXPECT_EQ(jobs::apply_counts_text(2, 1, 0), "已排入 2 台；1 台離線待套用");
  EXPECT_EQ(jobs::apply_counts_text(0, 0, 0), "已排入 0 台");
}

}  // namespace
