// What the tray hears before it restarts or closes the service: card-machine work first, then a
// running installation.
#include <gtest/gtest.h>

#include "schema/open.h"
#include "support/temp_dir.h"
#include "update/update_status.h"

namespace {

TEST(RestartBlock, DeviceWorkComesBeforeARunningInstallation) {
  testing_support::TempDb temp;
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  auto clear = update::restart_block_reason(*db);
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, std::nullopt);

  ASSERT_TRUE(update::try_claim_install());
  EXPECT_EQ(update::restart_block_reason(*db).value(), "背景下載或更新工作正在進行");
  ASSERT_TRUE(db->run("INSERT INTO device_scans(device_key,capacity) VALUES('192.0.2.1:1621#1',100)"));
  EXPECT_EQ(update::restart_block_reason(*db).value(), "背景卡機資料下載正在進行");
  update::release_install();
  EXPECT_EQ(update::restart_block_reason(*db).value(), "背景卡機資料下載正在進行");

  ASSERT_TRUE(db->exec("DROP TABLE device_scans"));
  EXPECT_FALSE(update::restart_block_reason(*db));
}

}  // namespace
