// The console's clock sync against a card machine whose clock runs a set number of seconds
// ahead of what was written: the tolerance, the preview window and what is recorded.
#include "machine_console/console_clock.h"

#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include "api/clock_routes.h"
#include "jobs/jobs_fixture.h"
#include "platform/clock.h"
#include "protocol/device_clock.h"
#include "support/api_call.h"

namespace {

using nlohmann::json;
using jobs_test::Site;
using sim::Series;

// 2025-03-05 10:00:30 host local time, in seconds counted as if it were UTC.
constexpr std::int64_t kHostLocalSeconds = 1741168830;

class ConsoleClock : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_wall_clock_for_tests([] {
      return platform::from_local(platform::LocalTime{2025, 3, 5, 10, 0, 30, 3});
    });
    key = site.add_device(line.tcp_endpoint(), 1);
    active = {{line.tcp_endpoint(), 1}};
    // The clock reads back `ahead` seconds after what it holds.
    line.set_handler(protocol::kCmdReadClock, [this](sim::HandlerContext& ctx, const protocol::DeviceFrame&) {
      auto c = ctx.node.clock;
      c[0] = static_cast<std::uint8_t>(c[0] + ahead);  // the test clock stands at second 30: no carry
      return std::optional<protocol::Bytes>(sim::data_body(ctx.node.node, protocol::Bytes(c.begin(), c.end())));
    });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  json sync(const http::ParamMap& form) {
    return json::parse(caller.post(api::sync_device_clock, "/api/clock/sync", testing_support::form_body(form)).body);
  }

  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  std::string key;
  std::vector<devices::ActiveDevice> active;
  testing_support::ApiCaller caller{site.path};
  int ahead = 0;
};

TEST_F(ConsoleClock, ReadBackWithinFiveSecondsIsVerifiedAndRecorded) {
  struct Case {
    int ahead;
    bool ok;
    std::string check;
  } cases[] = {{1, true, "已讀回核對相符"}, {5, true, "已讀回核對相符"}, {6, false, "讀回與寫入不符；未自動重寫"}};
  for (const auto& c : cases) {
    ahead = c.ahead;
    auto a = sync({{"device", key}});
    EXPECT_EQ(a["ok"], c.ok) << c.ahead;
    EXPECT_EQ(a["msg"].get<std::string>().substr(0, std::string("校時為 2025-03-05 10:00:30（原為 ").size()),
              "校時為 2025-03-05 10:00:30（原為 ");
    EXPECT_NE(a["msg"].get<std::string>().find("：" + c.check), std::string::npos);
    EXPECT_EQ(site.count("SELECT drift FROM device_clock WHERE device_key=?1", key), c.ahead);
  }
  // A clock already set reads back the time written before the write: it is named as the old value.
  ahead = 0;
  EXPECT_EQ(sync({{"device", key}})["msg"], "校時為 2025-03-05 10:00:30（原為 2025-03-05 10:00:30）：已讀回核對相符");
}

TEST_F(ConsoleClock, AnEarlierReadBackOrAnUnknownOldValueIsSaidSo) {
  ahead = -1;
  auto earlier = sync({{"device", key}});
  EXPECT_EQ(earlier["ok"], false);
  EXPECT_NE(earlier["msg"].get<std::string>().find("讀回與寫入不符"), std::string::npos);

  // The first read fails, the write and the read-back succeed.
  ahead = 0;
  bool written = false;
  line.set_fault_plan([&written](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    written = written || f.code() == protocol::kCmdSetClock;
    if (f.code() != protocol::kCmdReadClock || written) return std::nullopt;
    return sim::Faults{.nack = true};
  });
  EXPECT_EQ(sync({{"device", key}})["msg"], "校時為 2025-03-05 10:00:30（原值讀取失敗）：已讀回核對相符");
}

TEST_F(ConsoleClock, RefusalsSendNothing) {
  struct Case {
    http::ParamMap form;
    std::string text;
  } cases[] = {
      {{{"device", key}, {"preview_at", ""}}, "校時預覽時間格式無效；未傳送卡機命令"},
      {{{"device", key}, {"preview_at", "1.5"}}, "校時預覽時間格式無效；未傳送卡機命令"},
      {{{"device", key}, {"preview_at", std::to_string(kHostLocalSeconds - 121)}}, "校時預覽已過期；請重新預覽，未傳送卡機命令"},
      {{{"device", key}, {"preview_at", std::to_string(kHostLocalSeconds + 121)}}, "校時預覽已過期；請重新預覽，未傳送卡機命令"},
      // A time at the ends of the number range is far outside the window, never an overflow.
      {{{"device", key}, {"preview_at", "-9223372036854775808"}}, "校時預覽已過期；請重新預覽，未傳送卡機命令"},
      {{{"device", key}, {"preview_at", "9223372036854775807"}}, "校時預覽已過期；請重新預覽，未傳送卡機命令"},
      {{{"device", "x"}, {"preview_at", "x"}}, "校時預覽時間格式無效；未傳送卡機命令"},
      {{{"device", key + " "}}, "指定卡機不在目前設定內，未傳送"},
      {{}, "指定卡機不在目前設定內，未傳送"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync(c.form)["msg"], c.text);
  EXPECT_TRUE(line.ledger().empty() || sim::requests_of(line.ledger(), protocol::kCmdSetClock).empty());

  platform::set_wall_clock_for_tests([] { return platform::from_local(platform::LocalTime{2100, 1, 1, 0, 0, 0, 5}); });
  EXPECT_EQ(sync({{"device", key}})["msg"], "未校時：主機時間超出卡機可表示範圍（2000～2099）");
  EXPECT_TRUE(sim::requests_of(line.ledger(), protocol::kCmdSetClock).empty());

  platform::set_wall_clock_for_tests([] { return platform::from_local(platform::LocalTime{2025, 3, 5, 10, 0, 30, 3}); });
  EXPECT_EQ(sync({{"device", key}, {"preview_at", std::to_string(kHostLocalSeconds - 120)}})["ok"], true);
  EXPECT_EQ(sync({{"device", key}, {"preview_at", std::to_string(kHostLocalSeconds + 120)}})["ok"], true);
}

}  // namespace
