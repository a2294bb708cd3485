/*
 * Feeds literal form maps straight to the parsers, with no server or database, and checks the
 * typed values that come out. Target selection and parameter writes return either a value or an
 * error carrying a text or subject, while the device form returns its optionals directly. A shared
 * concern is telling a missing field from a blank or bad one.
 */
#include "api/device_forms.h"

#include <gtest/gtest.h>

#include "machine_console/console_helpers.h"

namespace {

TEST(DeviceForms, TargetsSplitAtCommasAndAMissingFieldIsRefused) {
  EXPECT_EQ(*api::target_selection({{"targets", "A,,B"}}), (std::vector<std::string>{"A", "B"}));
  // A blank field that is present gives an empty list, not an error.
  EXPECT_TRUE(api::target_selection({{"targets", ""}})->empty());
  EXPECT_EQ(api::target_selection({}).error().text, "請選擇目標卡機");
}

// A field left out keeps what is stored; a blank one is a value of its own.
TEST(DeviceForms, TheDeviceFormTellsAFieldLeftOutFromABlankOne) {
  const struct Case {
    http::ParamMap form;
    std::optional<bool> power_saver;
    // Either door field alone creates the pair, with the absent half as an empty string, so
    // direction=in gives {"", "in"}.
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

// The parameter groups' fields read into values: seconds as hundredths, trimmed bytes, flags on
// for "1", "true" or "on", and a field left out kept as none.
TEST(DeviceForms, ParameterFieldsReadIntoValues) {
  const struct {
    std::string value;
    // 600 seconds becomes 60000. 600.01 would be 60001, which still fits sixteen bits, so its
    // refusal comes from a range limit, not from overflow.
    std::optional<std::uint16_t> hundredths;  // none: refused
  } times[] = {{"1.234", 123}, {" 600 ", 60000}, {"600.01", std::nullopt}, {"-1", std::nullopt}, {"x", std::nullopt}};
  for (const auto& t : times) {
    auto w = api::params_write({{"kind", "relay"}, {"main", t.value}}, false);
    if (t.hundredths) {
      ASSERT_TRUE(w) << t.value;
      EXPECT_EQ(std::get<machine_console::RelayTimesWrite>(*w).main, t.hundredths) << t.value;
    } else {
      ASSERT_FALSE(w) << t.value;
      EXPECT_EQ(w.error().subject, "main");
    }
  }
  auto left_out = api::params_write({{"kind", "relay"}, {"wg", "1"}}, false);
  ASSERT_TRUE(left_out);
  EXPECT_EQ(std::get<machine_console::RelayTimesWrite>(*left_out).main, std::nullopt);

  auto options = api::params_write({{"kind", "options"}, {"arm_delay", " 7 "}, {"main_skip_pin", "on"}, {"main_fp_only", "1"},
                                    {"main_auto_lock", "0"}, {"wg_entry", "true"}},
                                   false);
  ASSERT_TRUE(options);
  const auto& o = std::get<machine_console::OptionsWrite>(*options);
  EXPECT_EQ(o.delays[2], 7);
  EXPECT_EQ(o.delays[0], std::nullopt);
  // Start from stored-style flags and overlay the form's values. The "0" clears auto_lock,
  // skip_pin and fp_only turn on, and entry and egress_beep survive because the form left them
  // out.
  protocol::DoorOptionFlags flags{.entry = true, .auto_lock = true, .egress_beep = true};
  for (std::size_t i = 0; i < machine_console::kDoorFlagFields.size(); ++i) {
    if (o.main.flags[i]) flags.*machine_console::kDoorFlagFields[i].second = *o.main.flags[i];
  }
  EXPECT_EQ(flags, (protocol::DoorOptionFlags{.entry = true, .skip_pin = true, .fp_only = true, .egress_beep = true}));
  EXPECT_EQ(o.wg.flags[1], true);
  // One past the largest byte value; the error's subject names the offending field.
  EXPECT_EQ(api::params_write({{"kind", "options"}, {"alarm_delay", "256"}}, false).error().subject, "alarm_delay");
  // An H-series machine takes the main door and alarm times, and nothing of the E-series groups.
  auto h = api::params_write({{"kind", "relay"}, {"main", "1"}, {"wg", "bad"}}, true);
  ASSERT_TRUE(h);
  EXPECT_EQ(std::get<machine_console::RelayTimesWrite>(*h).wg, std::nullopt);
  EXPECT_EQ(api::params_write({{"kind", "options"}}, true).error().text, machine_console::kHNotOpen);
}

}  // namespace
