#include "api/device_forms.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceForms, TargetsSplitAtCommasAndAMissingFieldIsRefused) {
  EXPECT_EQ(*api::target_selection({{"targets", "A,,B"}}), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(api::target_selection({{"targets", ""}})->empty());
  EXPECT_EQ(api::target_selection({}).error().text, "請選擇目標卡機");
}

// A field left out keeps what is stored; a blank one is a value of its own.
TEST(DeviceForms, TheDeviceFormTellsAFieldLeftOutFromABlankOne) {
  const struct Case {
    http::ParamMap form;
    std::optional<bool> power_saver;
    std::optional<std::pair<std::string, std::string>> door;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"power_saver", ""}}, false, std::nullopt},
      {{{"power_saver", "on"}}, true, std::nullopt},
      {{{"door_name", ""}}, std::nullopt, std::pair<std::string, std::string>{"", ""}},
      {{{"direction", "in"}}, std::nullopt, std::pair<std::string, std::string>{"", "in"}},
  };
  for (const auto& c : cases) {
    const devices::DeviceForm f = api::device_form(c.form);
    EXPECT_EQ(f.power_saver, c.power_saver);
    ASSERT_EQ(f.door.has_value(), c.door.has_value());
    if (c.door) EXPECT_EQ(std::pair(f.door->door_name, f.door->direction), *c.door);
  }
}

// A sentence that names its field keeps the field after ok and msg; a write not proven is not ok.
TEST(DeviceForms, RepliesKeepTheirBytes) {
  EXPECT_EQ(api::reply_text(devices::reply_field_refused("pw", "Edit 密碼須為數字")),
            R"({"ok":false,"msg":"Edit 密碼須為數字","field":"pw"})");
  EXPECT_EQ(api::reply_text(devices::reply_said(false, "讀回 \"失敗\"")), R"({"ok":false,"msg":"讀回 '失敗'"})");
  EXPECT_EQ(api::reply_text(devices::reply_body(R"({"ok":true})")), R"({"ok":true})");
}

}  // namespace
