// Stored local times as RFC 3339 text in the host's time zone, across the days on which the
// clocks change.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/in_zone.h"

namespace {

using testing_support::InZone;

TEST(LocalTextToRfc3339, ReadsTheStoredFormInTheHostZone) {
  InZone zone("Asia/Taipei");
  struct Case {
    const char* text;
    const char* expected;  // null: nothing
  };
  const Case cases[] = {
      {"2024-05-01 08:00:00", "2024-05-01T08:00:00+08:00"},
      {"  2024-05-01 08:00:00 \t", "2024-05-01T08:00:00+08:00"},
      {"2024-12-31 23:59:59", "2024-12-31T23:59:59+08:00"},
      {"2024-02-29 00:00:00", "2024-02-29T00:00:00+08:00"},
      {"2024-05-01 08:00", nullptr},
      {"2024-05-01T08:00:00", nullptr},
      {"2024-05-01 08:00:00Z", nullptr},
      {"2023-02-29 00:00:00", nullptr},
      {"2024-05-01 24:00:00", nullptr},
      {"2024-05-01 08:60:00", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = platform::local_text_to_rfc3339(c.text);
    if (c.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_FALSE(got) << *got;
    }
  }
}

TEST(LocalTextToRfc3339, DoubledHourTakesTheEarlierInstantAndSkippedHourGivesNothing) {
  InZone zone("Europe/Berlin");
  // 2024-10-27 02:30 happens twice (+02:00, then +01:00); 2024-03-31 02:30 never happens.
  EXPECT_EQ(platform::local_text_to_rfc3339("2024-10-27 02:30:00"), "2024-10-27T02:30:00+02:00");
  EXPECT_EQ(platform::local_text_to_rfc3339("2024-10-27 03:30:00"), "2024-10-27T03:30:00+01:00");
  EXPECT_EQ(platform::local_text_to_rfc3339("2024-07-01 12:00:00"), "2024-07-01T12:00:00+02:00");
  EXPECT_EQ(platform::local_text_to_rfc3339("2024-03-31 02:30:00"), std::nullopt);
  EXPECT_EQ(platform::local_text_to_rfc3339("2024-03-31 03:00:00"), "2024-03-31T03:00:00+02:00");
}

}  // namespace
