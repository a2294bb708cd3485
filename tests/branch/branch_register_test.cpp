/*
 * Checks pairing codes from drawing to display: how typed codes are normalised, what a new code
 * leaves in the branches table, how evenly symbols are drawn, and the text shown to the person
 * pairing. The tests call the functions directly on a temporary database or directory, without a
 * server. A fixed wall clock makes the expiry an exact number.
 */
#include "branch/branch_register.h"

#include <gtest/gtest.h>

#include <array>

#include "cloud/cloud_state.h"
#include "crypto/sha256.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

TEST(PairingCodes, NormalForm) {
  // Anything outside ASCII letters and digits is dropped, not rejected: separators, blanks, the
  // tab and the two Chinese characters all vanish, and lower case is raised. Empty input stays
  // empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ABCD-EFGH", "ABCDEFGH"}, {"abcd efgh", "ABCDEFGH"}, {"ABCDEFGH", "ABCDEFGH"}, {" a-b_c.d\tE F G H ", "ABCDEFGH"},
      {"分店ABCD", "ABCD"},       {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(branch::pairing_code_normal_form(in), out) << in;
}

TEST(PairingCodes, ANewCodeIsStoredOnlyAsItsHashAndLastsHalfAnHour) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  const auto at = platform::WallTime(std::chrono::seconds(1'800'000'000));
  platform::set_wall_clock_for_tests([at] { return at; });
  ASSERT_TRUE(db->run("INSERT INTO branches(name, created_at) VALUES ('台中', 1)"));

  auto first = branch::new_pairing_code(*db, 1);
  ASSERT_TRUE(first) << first.error().text;
  // Four symbols, the hyphen at index 4, then four more.
  ASSERT_EQ(first->size(), 9u);
  EXPECT_EQ((*first)[4], '-');
  for (std::size_t i = 0; i < first->size(); ++i) {
    if (i != 4) EXPECT_NE(branch::kPairingAlphabet.find((*first)[i]), std::string_view::npos) << *first;
  }
  auto second = branch::new_pairing_code(*db, 1);
  ASSERT_TRUE(second);
  // Only the latest code's hash is kept, with its expiry.
  auto rows = db->query_rows("SELECT pair_hash, pair_expires FROM branches WHERE id=1");
  ASSERT_TRUE(rows);
  // The hash is taken over the normal form, without the hyphen, so a code typed in another
  // spelling still matches.
  EXPECT_EQ((*rows)[0][0].s, crypto::sha256_hex(branch::pairing_code_normal_form(*second)));
  EXPECT_EQ((*rows)[0][1].i, 1'800'000'000 + 1800);

  auto unknown = branch::new_pairing_code(*db, 9);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, branch::kBranchNotFoundText);
  // The clock override outlives this test's objects, so it is taken off here.
  platform::set_wall_clock_for_tests({});
}

// Every symbol is as likely as any other, so no code is likelier than 1 in 31^8: taking random
// bytes modulo 31 would give the first eight symbols 9 chances in 256 against 8.
TEST(PairingCodes, EverySymbolIsEquallyLikely) {
  constexpr int kCodes = 20000;
  std::array<int, 31> seen{};
  for (int i = 0; i < kCodes; ++i) {
    const auto code = branch::draw_pairing_code();
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size(), branch::kPairingCodeChars);
    for (char c : *code) {
      const auto at = branch::kPairingAlphabet.find(c);
      ASSERT_NE(at, std::string_view::npos) << *code;
      // The position in the alphabet is the counter's index, so the first eight counters belong to
      // the symbols a modulo would favour.
      ++seen[at];
    }
  }
  // Even: 41,290 of the 160,000 symbols among the first eight (175 either way is one standard
  // deviation); taken modulo, 45,000.
  int first_eight = 0;
  for (int i = 0; i < 8; ++i) first_eight += seen[i];
  // Both bounds lie about ten standard deviations from 41,290, so chance hardly fails the test,
  // while the 45,000 of a modulo draw is well above the upper one.
  EXPECT_LT(first_eight, 43000);
  EXPECT_GT(first_eight, 39500);
}

TEST(PairingCodes, PairingTextCarriesTheRemoteHostWhenThereIsOne) {
  testing_support::TempDb t;
  EXPECT_EQ(branch::pairing_text(t.path(), "ABCD-EFGH"), "ABCD-EFGH");
  cloud::State state;
  state.site_id = "site-1";
  state.secret = "s3cret";
  ASSERT_TRUE(cloud::save_cloud_state(t.path(), state));
  // A site id and secret alone change nothing: without a remote host the text stays the bare code.
  EXPECT_EQ(branch::pairing_text(t.path(), "ABCD-EFGH"), "ABCD-EFGH");
  state.remote_host = "hq.example.net";
  ASSERT_TRUE(cloud::save_cloud_state(t.path(), state));
  EXPECT_EQ(branch::pairing_text(t.path(), "ABCD-EFGH"), "hq.example.net/ABCD-EFGH");
}

}  // namespace
