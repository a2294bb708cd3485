// The batch read-back of a job's review items against a simulated H-series card machine: every
// verdict comes from reading only, the clock tolerance stops below six seconds, and a clear whose
// position went to a person with a card is left alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/job_routes.h"
#include "jobs/apply_reconcile.h"
#include "jobs/jobs_fixture.h"
#include "platform/clock.h"
#include "support/api_call.h"

namespace {

constexpr std::uint8_t kSetClock = 0x23, kMemoryWrite = 0x20, kPersonWrite = 0x83;

// Each test puts items in state review into the database, posts the job and card machine to the
// reconcile handler, and then checks the reply, the items' states and the frames sent. The host
// clock stands still, so a clock difference is exact to the second.
class Reconcile : public ::testing::Test {
 public:
  void SetUp() override {
    // Monday 2026-06-15 12:00:00 on the host.
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 15, 12, 0, 0}); });
    endpoint = line.tcp_endpoint();
    key = site.add_device(endpoint, 1, "H");
    job = site.add_job();
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  std::int64_t review(const std::string& kind, std::uint32_t user_no = 0) {
    return site.add_item(job, key, kind, user_no, "review", "");
  }
  // The key is form-encoded so that reserved characters in it cannot split the request body.
  std::string post(std::int64_t job_id) {
    testing_support::ApiCaller api(site.path);
    return api
        .post(api::handle_apply_reconcile, "/api/apply/reconcile",
              "job=" + std::to_string(job_id) + "&device=" + testing_support::form_encode(key))
        .body;
  }
  // Adds up the frames in the simulator's ledger that carry one of the three write codes; zero
  // means the read-back sent none of them.
  std::size_t writes() {
    std::size_t n = 0;
    for (std::uint8_t code : {kSetClock, kMemoryWrite, kPersonWrite}) n += sim::requests_of(line.ledger(), code).size();
    return n;
  }

  sim::Simulator line{sim::options_with({{1, sim::Series::H}})};
  jobs_test::Site site;
  std::string endpoint, key;
  std::int64_t job = 0;
};

TEST_F(Reconcile, ClockMatchesUpToFiveSecondsOff) {
  struct Case {
    std::uint8_t second, minute, hour;
    const char* state;
  };
  // The host says 12:00:00. 12:00:05 and 11:59:55 are five seconds off and match; 12:00:06 and
  // 11:59:54 are six off and fail.
  for (const Case& c : {Case{5, 0, 12, "verified"}, Case{55, 59, 11, "verified"}, Case{6, 0, 12, "failed"},
                        Case{54, 59, 11, "failed"}}) {
    line.with_node(1, [&](sim::NodeState& n) { n.clock = {c.second, c.minute, c.hour, 2, 15, 6, 26}; });
    // A fresh item each pass. The earlier ones have left review by then, so the reply counts one
    // item and not the sum.
    const std::int64_t item = review("clock");
    const bool match = std::string(c.state) == "verified";
    EXPECT_EQ(post(job), fmt::format(R"({{"ok":true,"msg":"讀回核對：{} 筆相符；{} 筆不同（未寫入，需要時再按套用）；0 筆無法讀取（仍需處理）"}})",
                                     match ? 1 : 0, match ? 0 : 1));
    EXPECT_EQ(site.state_of(item), c.state) << int(c.hour) << ":" << int(c.minute) << ":" << int(c.second);
  }
  EXPECT_EQ(writes(), 0u);
}

TEST_F(Reconcile, ClearsSettleOnlyOnAFreePosition) {
  // Position 8 now has a person with a card, so its clear stays in review. Together with the
  // person_slot item, which is not settled here either, it makes the 2 in the reply.
  site.add_person(8, 123456, "Ming");
  const std::int64_t free_slot = review("clear", 7);
  const std::int64_t taken = review("clear", 8);
  const std::int64_t slot = review("person_slot", 9);
  // Only position 7 gets a pending clear, and it must turn verified together with its item.
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(1007,7,?1)", key);
  EXPECT_EQ(post(job),
            R"({"ok":true,"msg":"讀回核對：1 筆相符；0 筆不同（未寫入，需要時再按套用）；2 筆無法讀取（仍需處理）"})");
  EXPECT_EQ(site.state_of(free_slot), "verified");
  EXPECT_EQ(site.msg_of(free_slot), "已讀回核對：此位置已清空；沒有重新寫入");
  EXPECT_EQ(site.text("SELECT state FROM pending_clear WHERE user_no=7"), "verified");
  EXPECT_EQ(site.state_of(taken), "review");
  EXPECT_EQ(site.state_of(slot), "review");
  EXPECT_EQ(writes(), 0u);
}

TEST_F(Reconcile, UnreadableCardMachineLeavesItemsInReview) {
  const std::int64_t item = review("clock");
  // The card machine refuses every request. An item that could not be read stays in review and is
  // not counted as different.
  line.set_faults({.nack = true});
  EXPECT_EQ(post(job),
            R"({"ok":true,"msg":"讀回核對：0 筆相符；0 筆不同（未寫入，需要時再按套用）；1 筆無法讀取（仍需處理）"})");
  EXPECT_EQ(site.state_of(item), "review");
}

TEST_F(Reconcile, RefusalsWriteNothing) {
  testing_support::ApiCaller api(site.path);
  // The three bodies lack the job, carry a job that is not a number, and lack the card machine.
  for (const std::string& bad : {std::string("device=x"), std::string("job=x&device=x"), std::string("job=1")})
    EXPECT_EQ(api.post(api::handle_apply_reconcile, "/api/apply/reconcile", bad).body,
              R"({"ok":false,"msg":"讀回核對參數無效"})");
  // The job's only item is failed, not in review, so there is nothing to read back.
  site.add_item(job, key, "clock", 0, "failed", "");
  EXPECT_EQ(post(job), R"({"ok":false,"msg":"這台卡機沒有需要讀回核對的項目"})");
}

}  // namespace
