/*
 * Pins the fingerprint that stands for one person's record on one machine, and the sync state
 * derived from it. A plan with a single entry is built in memory, its fingerprint is compared with
 * a digest of text spelled out by hand, and the same fingerprint then serves as the stored value
 * of earlier attempts. No database or machine is involved.
 */
#include "jobs/item_fingerprint.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"

namespace {

// A closed entry gets no doors, so allowed and doors always agree in these plans.
people::DeviceUserPlan plan_with_entry(bool allowed, std::uint8_t mode, std::optional<std::uint32_t> lift = {}) {
  people::DeviceUserPlan plan;
  plan.user_no = 12;
  plan.alias = "Amy";
  people::DeviceUserEntry e;
  e.address = "10.0.0.5:1621";
  e.node = 3;
  e.allowed = allowed;
  e.lift = lift;
  e.record.user_addr = 12;
  e.record.card_tag = 70000;
  e.record.access_mode = mode;
  e.record.doors = allowed ? 3 : 0;
  plan.entries.push_back(e);
  return plan;
}

TEST(ItemFingerprint, IsTheFirstTwelveDigestBytesOfTheVersionedText) {
  auto plan = plan_with_entry(true, 1);
  const auto& e = plan.entries[0];
  const std::string text = "v1|12|Amy|10.0.0.5:1621@3|true|3|" + people::ctrl_user_text(e.record);
  EXPECT_EQ(jobs::apply_item_fingerprint(plan, e), crypto::sha256_hex(text).substr(0, 24));
  auto lifted = plan_with_entry(true, 1, 5u);
  // The lift part is appended only when set, so a record without one keeps its fingerprint. 24 hex
  // digits are 12 bytes.
  EXPECT_EQ(jobs::apply_item_fingerprint(lifted, lifted.entries[0]), crypto::sha256_hex(text + "|lift=5").substr(0, 24));
}

TEST(ItemFingerprint, SyncStateFollowsTheLastAttempt) {
  auto allowed = plan_with_entry(true, 1);
  auto closed = plan_with_entry(false, 0);
  const std::string now = jobs::apply_item_fingerprint(allowed, allowed.entries[0]);
  using S = jobs::SyncState;
  // Holds the plan by reference, so both plans must outlive the table.
  struct Case {
    const char* what;
    const people::DeviceUserPlan& plan;
    std::optional<jobs::UploadAttempt> last;
    S want;
  } cases[] = {
      {"never written, allowed", allowed, std::nullopt, S::pending},
      {"never written, nothing to write", closed, std::nullopt, S::synced},
      {"last attempt failed", allowed, jobs::UploadAttempt{"failed", now}, S::failed},
      {"verified without a fingerprint", allowed, jobs::UploadAttempt{"verified", std::nullopt}, S::pending},
      {"verified with today's record", allowed, jobs::UploadAttempt{"verified", now}, S::synced},
      {"verified with another record", allowed, jobs::UploadAttempt{"verified", std::string("abc")}, S::pending},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::device_sync_state(c.last, c.plan, c.plan.entries[0]), c.want) << c.what;
}

}  // namespace
