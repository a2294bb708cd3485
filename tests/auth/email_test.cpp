/*
 * Runs auth::pick_valid_email over a table of candidate pairs and compares the chosen address, or
 * its absence, with the expected one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/email.h"

namespace {

TEST(PickValidEmail, TakesTheFirstValidCandidateTrimmedAndLowered) {
  const std::string local(64, 'a');
  // The lengths add up to 64 + 1 + 186 + 3 = 254. This address is accepted, so a single domain
  // label of 186 bytes is no reason for refusal.
  const std::string just_fits = local + "@" + std::string(254 - 64 - 1 - 3, 'b') + ".tw";  // 254 bytes
  struct Case {
    std::string first, second;
    std::optional<std::string> expected;
  };
  // A valid first candidate wins; the second counts only when the first is empty or invalid, as in
  // the Bob and Carol rows.
  const Case cases[] = {
      {" Amy@Corp.TW \t", "amy", "amy@corp.tw"},
      {"", "Bob@Example.ORG", "bob@example.org"},
      {"not an address", "Carol@x.tw", "carol@x.tw"},
      {"a@localhost", "", std::nullopt},   // the domain needs a dot
      {"a@b..tw", "", std::nullopt},       // and no empty label
      {"a@.b.tw", "", std::nullopt},
      {"a@b.tw.", "", std::nullopt},
      {"@b.tw", "", std::nullopt},
      {"a@", "", std::nullopt},
      {"a b@c.tw", "", std::nullopt},      // printable ASCII only, no inner space
      {"王@c.tw", "", std::nullopt},
      {just_fits, "", just_fits},
      {just_fits + "w", "", std::nullopt},  // 255 bytes
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::pick_valid_email(c.first, c.second), c.expected) << c.first << " / " << c.second;
}

}  // namespace
