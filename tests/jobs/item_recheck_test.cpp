// The manual re-check of a review item against the simulator: reads only, equal settles it,
// different fails it with the labels, and items it may not touch stay as they are.
#include <gtest/gtest.h>

#include "api/job_routes.h"
#include "jobs/item_recheck.h"
#include "jobs/jobs_fixture.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;
using sim::Series;

constexpr std::uint8_t kWrite = 0x83, kAlias = 0x2E;

// Counts person writes and alias writes that reached the simulator. The alias code alone does not
// mark a write: only a frame with more than 4 data bytes counts. Frames that don't decode are
// skipped.
int writes_in(const sim::Simulator& s) {
  int n = 0;
  for (const auto& e : s.ledger()) {
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) continue;
    auto f = protocol::decode_frame(e.bytes);
    if (f && (f->code() == kWrite || (f->code() == kAlias && f->data.size() > 4))) ++n;
  }
  return n;
}

// The initialisers run in the order of declaration: the endpoint needs the line, and the keys need
// both the site and the endpoint. Moving a member up would use one not yet built.
struct Recheck : ::testing::Test {
  sim::Simulator line{sim::options_with({{1, Series::E}, {2, Series::H}})};
  Site site;
  std::string endpoint = line.tcp_endpoint();
  std::string e_key = site.add_device(endpoint, 1, "E");
  std::string h_key = site.add_device(endpoint, 2, "H");
  std::int64_t job = 0;

  // Person 7 written and proven on both card machines, then the items put back into review as if
  // the proof had been lost.
  Recheck() {
    site.add_person(7, 123456, "Ming");
    job = site.queue_people(e_key, {7}).id;
    site.drain(endpoint);
    site.queue_people(h_key, {7});
    site.drain(endpoint);
    // With no WHERE, the items of both machines go into review under the first job's id, so one id
    // serves the tests for either machine.
    site.run("UPDATE apply_items SET state='review',job_id=?1", job);
    // The writes made while setting up must not count in the tests.
    line.clear_ledger();
  }
  std::string state_on(const std::string& key) {
    return site.text("SELECT state FROM apply_items WHERE device_key=?1 ORDER BY id DESC LIMIT 1", key);
  }
};

TEST_F(Recheck, EqualCardMachinesSettleTheItemWithoutAWrite) {
  for (const std::string& key : {e_key, h_key}) {
    auto r = jobs::verify_apply_item(site.db, job, 7, key);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "已確認：卡機資料正確，這筆已完成。沒有重新寫入。");
    EXPECT_EQ(state_on(key), "verified") << key;
  }
  EXPECT_EQ(writes_in(line), 0);
  // The item is now verified and no longer in review, so a second check is refused.
  auto again = jobs::verify_apply_item(site.db, job, 7, e_key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "此項目不需要讀回確認");
}

TEST_F(Recheck, DifferencesFailTheItemWithTheirLabels) {
  line.with_node(1, [](sim::NodeState& n) {
    // One flipped bit is enough for a difference.
    n.persons_e[7][7] ^= 0x01;  // the card number
    n.aliases[7].fill(0x20);
  });
  auto e = jobs::verify_apply_item(site.db, job, 7, e_key);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "已讀取卡機：卡號、別名和系統資料不同。尚未更改卡機；確認後可按「重新寫入資料」。");
  EXPECT_EQ(state_on(e_key), "failed");
  // The same byte offset is reported as the time period here and as the card number on the
  // E-series machine, because the two series lay out their records differently.
  line.with_node(2, [](sim::NodeState& n) { n.persons_h[7][7] ^= 0x01; });
  auto h = jobs::verify_apply_item(site.db, job, 7, h_key);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text, "已讀取卡機：時段和系統資料不同。尚未更改卡機；確認後可按「重新寫入資料」。");
  EXPECT_EQ(writes_in(line), 0);
}

TEST_F(Recheck, RefusalsLeaveTheItemInReview) {
  testing_support::ApiCaller api(site.path);
  const std::string body = "id=" + std::to_string(job) + "&user_no=7&device=" + testing_support::form_encode(e_key);
  // In turn: no job id, a person number that isn't a number, and no device.
  for (const std::string& bad : {std::string("user_no=7&device=x"), "id=" + std::to_string(job) + "&user_no=x&device=x",
                                 "id=" + std::to_string(job) + "&user_no=7"})
    EXPECT_EQ(api.post(api::recheck_apply_item, "/api/jobs/reconcile", bad).body,
              R"({"ok":false,"msg":"讀回確認參數無效"})");
  EXPECT_EQ(api.post(api::recheck_apply_item, "/api/jobs/reconcile", "id=999&user_no=7&device=x").body,
            R"({"ok":false,"msg":"找不到這筆工作項目"})");
  // The PIN changes after the job was made, so equality with the machine would no longer prove the
  // present settings. The check refuses and leaves the item in review instead of failing it.
  site.run("UPDATE users SET pin=4321 WHERE user_no=7");
  EXPECT_EQ(api.post(api::recheck_apply_item, "/api/jobs/reconcile", body).body,
            R"({"ok":false,"msg":"建立工作後人員或門組設定已變更；先重新檢視，不會自動寫入"})");
  EXPECT_EQ(state_on(e_key), "review");
  EXPECT_EQ(writes_in(line), 0);
}

}  // namespace
