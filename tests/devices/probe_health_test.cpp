// The last probe outcome of a card machine: one row per machine, replaced by the next probe.
#include "devices/probe_health.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(ProbeHealth, ALaterProbeReplacesTheRowAndMovesItsTime) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(devices::record_probe_health(*db, "COM3@1", true, "AR-829Ev5/837E（型別 0xC2）"));
  auto first = db->query_text("SELECT checked_at FROM device_probe_health")->value_or("");
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(devices::record_probe_health(*db, "COM3@1", false, "沒有回應"));
  auto rows = db->query_rows("SELECT state,detail,checked_at FROM device_probe_health");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].s, "transport_error");
  EXPECT_EQ((*rows)[0][1].s, "沒有回應");
  EXPECT_GT((*rows)[0][2].s, first);
  EXPECT_EQ(first.size(), 23u);  // "YYYY-MM-DD HH:MM:SS.mmm"
}

}  // namespace
