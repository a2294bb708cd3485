// Decimal numbers from request fields.
#include "base/parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

TEST(ParseDecimalNumber, WholeTextOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"6", 6.0},       {"+6.5", 6.5},   {"-0.25", -0.25}, {"1e2", 100.0}, {".5", 0.5},
      {"", std::nullopt}, {"+", std::nullopt}, {"++6", std::nullopt}, {" 6", std::nullopt},
      {"6 ", std::nullopt}, {"6%", std::nullopt}, {"0x10", std::nullopt}, {"1e400", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::parse_f64(c.text), c.value) << c.text;
  }
  // Not finite numbers read; callers that need a finite one test for it.
  EXPECT_TRUE(std::isnan(*base::parse_f64("nan")));
  EXPECT_TRUE(std::isinf(*base::parse_f64("-inf")));
}

}  // namespace
