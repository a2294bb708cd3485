#include "api/device_forms.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceForms, TargetsSplitAtCommasAndAMissingFieldIsRefused) {
  EXPECT_EQ(*api::target_selection({{"targets", "A,,B"}}), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(api::target_selection({{"targets", ""}})->empty());
  EXPECT_EQ(api::target_selection({}).error().text, "請選擇目標卡機");
}

}  // namespace
