/*
 * Checks which stored version of an official table is used for a payroll month. The lookup
 * considers reviewed versions that are active or superseded, takes the latest one applicable by
 * the first of the month and verifies its payload against the stored digest. It stops instead of
 * choosing when a reviewed version starts later within the same month. Each test inserts its own
 * rows through the fixture's version(), whose returned ids show which row won.
 */
#include "payroll/payroll_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/sha256.h"
#include "payroll/payroll_kinds.h"
#include "payroll/payroll_fixture.h"
#include "payroll/payroll_helpers.h"

namespace {

// The expected texts contain the table's display name and the month 2026-05, so they fit only
// lookups made with the fixture's default month.
constexpr const char* kMidMonth =
    "官方資料「勞保投保薪資分級表」於 2026-05 月中有新版本；本版不會套用未核定的月中拆算，已停止試算";
constexpr const char* kNoVersion =
    "官方資料「勞保投保薪資分級表」尚無已核准且適用於 2026-05 的版本；請確認版本適用起日並核准";
constexpr const char* kDigestFailed = "官方資料「勞保投保薪資分級表」完整性驗證失敗；已停止試算";

class SourceForMonth : public payroll_test::PayrollDb {
 protected:
  base::Outcome<payroll::SourceVersion> lookup(const std::string& month = "2026-05") {
    return payroll::payroll_source_for_date(db, "labor_grade", month);
  }
};

// Being superseded does not rule a version out: for April the older one is still right, because
// the newer applies only from 1 May. The health_grade row has the same date and must not be picked
// for labor_grade.
TEST_F(SourceForMonth, AVersionFromTheFirstIsTakenWithItsPayload) {
  const auto older = version("labor_grade", "superseded", "2025-01-01", true);
  const auto first = version("labor_grade", "active", "2026-05-01", true, "2026-04-20 10:00:00", std::nullopt, "[1]");
  version("health_grade", "active", "2026-05-01", true);
  auto v = lookup();
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->id, first);
  EXPECT_EQ(v->payload, "[1]");
  EXPECT_EQ(v->sha256, crypto::sha256_hex("[1]"));
  // The month before still uses the older one.
  auto april = lookup("2026-04");
  ASSERT_TRUE(april);
  EXPECT_EQ(april->id, older);
}

// The version from 2025 would cover May, but using it would ignore the change on the 2nd, so the
// lookup refuses. The mid-month row is itself superseded and still blocks. For June its start lies
// in the past, and it is taken normally.
TEST_F(SourceForMonth, AReviewedVersionStartingInsideTheMonthStops) {
  version("labor_grade", "active", "2025-01-01", true);
  const auto mid = version("labor_grade", "superseded", "2026-05-02", true);
  auto v = lookup();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text, kMidMonth);
  EXPECT_TRUE(base::is(v.error(), payroll::kSourceUnusable));
  // The month after takes the new version.
  auto june = lookup("2026-06");
  ASSERT_TRUE(june) << june.error().text;
  EXPECT_EQ(june->id, mid);
}

// None of the first five rows may be chosen, and the one dated the 15th must not trigger the
// mid-month stop either, since it is unreviewed. Adding one reviewed row then makes the same
// lookup succeed, which shows that the others neither win nor block.
TEST_F(SourceForMonth, UnreviewedPendingAndRevokedRowsAreIgnored) {
  version("labor_grade", "active", "2026-05-15", false);  // unreviewed: not a mid-month start
  version("labor_grade", "active", "2026-05-01", false);
  version("labor_grade", "pending", "2026-05-01", true);
  version("labor_grade", "revoked", "2026-05-01", true);
  version("labor_grade", "active", "", true);  // no applicable date yet
  auto none = lookup();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, kNoVersion);
  const auto kept = version("labor_grade", "superseded", "2026-01-01", true);
  auto v = lookup();
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->id, kept);
}

TEST_F(SourceForMonth, TiesGoToTheActiveThenTheLaterReviewThenTheHigherId) {
  // Has the latest review time of the first rows and still loses to the active one, because status
  // is compared before the review time.
  const auto superseded = version("labor_grade", "superseded", "2026-01-01", true, "2026-03-01 00:00:00");
  const auto active_early = version("labor_grade", "active", "2026-01-01", true, "2026-01-01 00:00:00");
  EXPECT_EQ(lookup()->id, active_early);
  const auto active_late = version("labor_grade", "active", "2026-01-01", true, "2026-02-01 00:00:00");
  EXPECT_EQ(lookup()->id, active_late);
  // Same status, date and review time as the row before, so the id alone decides.
  const auto active_same = version("labor_grade", "active", "2026-01-01", true, "2026-02-01 00:00:00");
  EXPECT_EQ(lookup()->id, active_same);
  // A null review time counts as the empty text, below every stored time.
  version("labor_grade", "active", "2026-01-01", true, "");
  EXPECT_EQ(lookup()->id, active_same);
  // A later applicable date wins over all of them.
  const auto later = version("labor_grade", "superseded", "2026-02-01", true, "2025-01-01 00:00:00");
  EXPECT_EQ(lookup()->id, later);
  (void)superseded;
}

TEST_F(SourceForMonth, AStoredDigestMustMatchItsPayloadExactly) {
  std::string upper = crypto::sha256_hex("[2]");
  // Taking the characters as unsigned char matters, since toupper is undefined for negative values
  // other than EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  version("labor_grade", "active", "2026-01-01", true, "2026-01-01 00:00:00", upper, "[2]");
  auto v = lookup();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text, kDigestFailed);
  // The same digest in capitals is refused although it stands for the same bytes: the comparison
  // is on the exact text, without folding case.
  EXPECT_FALSE(payroll::source_payload_intact("[2]", upper));
  EXPECT_TRUE(payroll::source_payload_intact("[2]", crypto::sha256_hex("[2]")));
}

TEST_F(SourceForMonth, AMalformedMonthOrAFailedReadPassesItsText) {
  auto bad = lookup("2026-5");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, payroll::kMonthFormatText);
  // The table is dropped only after the month check, as no later lookup in this test could
  // succeed. A malformed month and a failed read stay distinguishable by their error text.
  ASSERT_TRUE(db.exec("DROP TABLE payroll_source_versions"));
  auto failed = lookup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, base::RefusalKind::storage);
  EXPECT_NE(failed.error().text.find("payroll_source_versions"), std::string::npos) << failed.error().text;
}

TEST_F(SourceForMonth, ApplicableFromOfAVersion) {
  const auto id = version("labor_grade", "active", "2026-01-01", true);
  EXPECT_EQ(*payroll::source_applicable_from(db, id), "2026-01-01");
  // Only one row was inserted, so the next id does not exist. The database layer's own text is
  // passed on unchanged.
  auto missing = payroll::source_applicable_from(db, id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Query returned no rows");
}

}  // namespace
