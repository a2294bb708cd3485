// Transport health: the state turns only on the third failure in a row, the link log has
// hysteresis, and every outcome counts in its 10-minute bucket.
#include <gtest/gtest.h>

#include "devices/change_seq.h"
#include "event/collection_fixture.h"
#include "event/transport_health.h"
#include "platform/clock.h"

namespace {

using namespace collection_test;

constexpr const char* kKey = "10.1.1.1:1621@2";

struct Health {
  std::string state;
  std::int64_t failures = 0;
  bool has_last_response = false;
  std::string detail;
  std::int64_t offline = 0, online = 0;
  std::int64_t ok = 0, fail = 0, drops = 0;
};

Health health(Site& site) {
  Health h;
  // The inner join needs a row in both tables; without one the state fields keep their defaults.
  auto rows = site.db.query_rows(
      "SELECT h.state,h.failures,h.last_response_at IS NOT NULL,d.detail FROM event_transport_health h "
      "JOIN event_transport_detail d ON d.source_device=h.source_device WHERE h.source_device=?1",
      kKey);
  if (rows && !rows->empty()) {
    const auto& r = rows->front();
    // This assignment replaces the whole struct and zeroes the counters, so they must be filled in
    // after it.
    h = {r[0].s, r[1].i, r[2].i != 0, r[3].s};
  }
  h.offline = site.count("SELECT COUNT(*) FROM device_link_log WHERE source_device=?1 AND state='offline'", kKey);
  h.online = site.count("SELECT COUNT(*) FROM device_link_log WHERE source_device=?1 AND state='online'", kKey);
  h.ok = site.count("SELECT SUM(ok) FROM device_poll_stats WHERE source_device=?1", kKey);
  h.fail = site.count("SELECT SUM(fail) FROM device_poll_stats WHERE source_device=?1", kKey);
  h.drops = site.count("SELECT SUM(drops) FROM device_poll_stats WHERE source_device=?1", kKey);
  return h;
}

TEST(TransportHealth, FirstFailureOfAMachineThatNeverAnsweredIsAnErrorAtOnce) {
  Site site;
  ASSERT_TRUE(event::record_transport_outcome(site.db, kKey, false, "Connection refused (os error 111)"));
  auto h = health(site);
  EXPECT_EQ(h.state, "transport_error");
  EXPECT_EQ(h.failures, 1);
  EXPECT_FALSE(h.has_last_response);
  EXPECT_EQ(h.detail, "Connection refused (os error 111)");
  // The error state alone writes no offline row to the link log: this machine had never been
  // online.
  EXPECT_EQ(h.offline, 0);
  EXPECT_EQ(h.fail, 1);
}

TEST(TransportHealth, ThirdFailureInARowIsOneDropAndTheNextAnswerComesBackOnline) {
  Site site;
  // The sequence is compared with this starting value, so the test doesn't depend on what ran
  // before it.
  const auto seq0 = devices::current_change_seq();
  ASSERT_TRUE(event::record_transport_outcome(site.db, kKey, true, "ignored"));
  EXPECT_EQ(devices::current_change_seq(), seq0 + 1) << "a new row is a change of state";
  EXPECT_EQ(health(site).online, 0) << "an answer with no link rows writes none";
  ASSERT_TRUE(event::record_transport_response(site.db, kKey, false));
  ASSERT_TRUE(event::record_transport_response(site.db, kKey, false));
  auto h = health(site);
  // Two failures are counted and their detail is stored, yet the state, the link log and the
  // sequence stay as they were.
  EXPECT_EQ(h.state, "response");
  EXPECT_EQ(h.failures, 2);
  EXPECT_EQ(h.detail, "連線或回應失敗");
  EXPECT_EQ(h.offline, 0);
  EXPECT_EQ(devices::current_change_seq(), seq0 + 1);

  ASSERT_TRUE(event::record_transport_response(site.db, kKey, false));
  h = health(site);
  EXPECT_EQ(h.state, "transport_error");
  EXPECT_EQ(h.failures, 3);
  EXPECT_EQ(h.offline, 1);
  // A drop counts the turn to offline, not each failure, so the fourth failure below leaves it at
  // 1.
  EXPECT_EQ(h.drops, 1);
  // One step came from the new row and one from the turn to transport_error.
  EXPECT_EQ(devices::current_change_seq(), seq0 + 2);

  ASSERT_TRUE(event::record_transport_response(site.db, kKey, false));
  h = health(site);
  EXPECT_EQ(h.failures, 4);
  EXPECT_EQ(h.offline, 1);
  EXPECT_EQ(h.drops, 1);
  EXPECT_EQ(devices::current_change_seq(), seq0 + 2) << "a failure that keeps the state bumps nothing";

  ASSERT_TRUE(event::record_transport_response(site.db, kKey, true));
  // The first answer resets the failures and writes the online row; the second shows that no
  // further row follows.
  ASSERT_TRUE(event::record_transport_response(site.db, kKey, true));
  h = health(site);
  EXPECT_EQ(h.state, "response");
  EXPECT_EQ(h.failures, 0);
  EXPECT_TRUE(h.has_last_response);
  EXPECT_EQ(h.detail, "");
  EXPECT_EQ(h.online, 1) << "an answer after an online row writes none";
  // The opening answer and the two after the outage make 3, against four failures in between. The
  // totals count every outcome, also those that left the state alone.
  EXPECT_EQ(h.ok, 3);
  EXPECT_EQ(h.fail, 4);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 1) << "one bucket for one slot";
}

TEST(TransportHealth, ANewSlotInsertsItsBucketAndPrunesBucketsOlderThanThirtyDays) {
  Site site;
  using namespace std::chrono;
  // 14:27:03 falls in the ten-minute slot that starts at 14:20. Thirty days earlier is 3 February
  // 14:27:03, so the 14:00 bucket is too old and the 14:30 bucket is just young enough.
  const auto at = sys_days(2026y / March / 5) + 14h + 27min + 3s;
  platform::set_wall_clock_for_tests([&] { return platform::WallTime(at); });
  ASSERT_TRUE(site.db.run("INSERT INTO device_poll_stats(source_device,bucket,ok) VALUES(?1,'2026-02-03 14:00',1),"
                          "(?1,'2026-02-03 14:30',1),('other@1','2026-01-01 00:00',1)",
                          kKey));
  ASSERT_TRUE(event::record_transport_response(site.db, kKey, true));
  platform::set_wall_clock_for_tests({});
  auto buckets = site.db.query_rows("SELECT bucket FROM device_poll_stats WHERE source_device=?1 ORDER BY bucket", kKey);
  ASSERT_TRUE(buckets);
  ASSERT_EQ(buckets->size(), 2u);
  EXPECT_EQ((*buckets)[0][0].s, "2026-02-03 14:30");
  EXPECT_EQ((*buckets)[1][0].s, "2026-03-05 14:20");
  // This January bucket is far past the limit but survives, because recording an outcome prunes
  // only the buckets of the device it is for.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats WHERE source_device='other@1'"), 1);

  // Clearing by key leaves the other device's row in place.
  ASSERT_TRUE(event::clear_poll_stats(site.db, kKey));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 1);
  ASSERT_TRUE(event::clear_poll_stats(site.db, ""));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 0);
}

TEST(TransportHealth, AFailedWriteChangesNoTable) {
  Site site;
  auto other = must_open(site.path);
  // The second connection holds the write lock, so the recording fails once its 20 ms busy timeout
  // has run out.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(site.db.exec("PRAGMA busy_timeout=20"));
  auto r = event::record_transport_response(site.db, kKey, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "database is locked");
  ASSERT_TRUE(other.exec("ROLLBACK"));
  // Neither the health row nor the bucket may appear: a refused outcome must not be half recorded,
  // or failures and poll counts would drift apart.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_transport_health"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_poll_stats"), 0);
}

}  // namespace
