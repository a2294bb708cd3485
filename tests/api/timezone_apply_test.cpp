// Direct verified writes of time zones and of the holiday table to E- and H-series card
// machines inside one request, against the simulator.
#include <gtest/gtest.h>

#include "api/holiday_routes.h"
#include "api/timezone_routes.h"
#include "base/json.h"
#include "timezones/config_token.h"
#include "platform/clock.h"
#include "sim/sim.h"
#include "support/api_call.h"
#include "timezones/holidays.h"
#include "timezones/timezones_fixture.h"

namespace {

namespace json = base::json;
using timezones_test::zone;

// The simulator's ledger is filtered by this byte. A zone's write and its read-back both carry it,
// so one successful zone counts as two frames.
constexpr std::uint8_t kZoneCommand = 0x2A;
constexpr std::uint8_t kHolidayCommand = 0x2C;

// One simulator plays both card machines behind a single endpoint: node 1 is E series, node 2 is H
// series. Tests call the route handlers directly and then look at the answer, the frames in the
// ledger and the memory of the nodes.
class DirectWrites : public timezones_test::ZoneDb {
 public:
  void SetUp() override {
    ZoneDb::SetUp();
    // Which holidays are sent depends on today's date, so the clock is pinned; the dates in the
    // holiday test are chosen around 2026-06-15.
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 15, 12, 0, 0}); });
    ep = s.tcp_endpoint();
    // A device key is the endpoint, "@" and the node number. The endpoint comes from the running
    // simulator, so expected answers are put together from these strings.
    e_key = ep + "@1";
    h_key = ep + "@2";
    run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'E','E'),(?3,?2,2,'H','H')",
        e_key, ep, h_key);
  }
  // The clock override is not part of the fixture object, so it would still apply to later tests
  // if it were not reset here.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Refused and partly failed applies also answer 200 on these routes; the outcome is in "ok" and
  // "msg".
  json::Value post(api::Handler h, const std::string& path, const std::string& body) {
    auto r = caller.post(h, path, body);
    EXPECT_EQ(r.status, http::kStatusOk);
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value{};
  }
  // The answer as written, member order included.
  std::string raw(api::Handler h, const std::string& path, const std::string& body) {
    return caller.post(h, path, body).body;
  }
  // A missing member gives a visible marker in the failed comparison instead of a null
  // dereference.
  std::string msg(const json::Value& v) { return v.find("msg") ? v.find("msg")->text : "<none>"; }
  // The token covers time zones and holidays alike, so it is read again after any change to
  // either.
  std::string config_token() { return *timezones::device_sync_config_token(db); }
  std::size_t frames(std::uint8_t command) { return sim::requests_of(s.ledger(), command).size(); }

  sim::Simulator s{sim::options_with({{1, sim::Series::E}, {2, sim::Series::H}})};
  std::string ep, e_key, h_key;
  testing_support::ApiCaller caller{t.path()};
};

TEST_F(DirectWrites, ZoneToEveryCardMachineSkipsTheHSeriesAboveEleven) {
  // Index 12 is the first one the H series does not take. The E series still gets its zone, but
  // one skipped machine makes the overall answer false.
  store(zone(12, 64, {480, 1080}, {1, 2, 3}, 1, true));
  EXPECT_EQ(raw(api::apply_time_zone, "/api/timezone/apply", "idx=12"),
            R"({"ok":false,"msg":"部分卡機未完成，見各結果","targets":[{"device":")" + e_key + R"(","ok":true,"msg":"已讀回核對相符"},{"device":")" + h_key +
                R"(","ok":false,"msg":"H 系列只支援時段 1～11，未傳送"}]})");
  ASSERT_EQ(frames(kZoneCommand), 2u);  // the write and the read-back, both to the E series
  // Both frames went to node 1, so the H machine was skipped before anything was sent to it.
  for (const auto& f : sim::requests_of(s.ledger(), kZoneCommand)) EXPECT_EQ(f.destination(), 1);
}

TEST_F(DirectWrites, ZoneToOneCardMachineNeedsAFreshPreviewToken) {
  store(zone(3));
  EXPECT_EQ(msg(post(api::apply_time_zone, "/api/timezone/apply", "idx=3&device=" + testing_support::form_encode(e_key))),
            "指定卡機套用缺少預覽 token；請重新預覽，未連線設備");
  // The token is taken before a holiday is added. The request applies a zone, yet the holiday
  // change alone makes the token stale.
  const std::string before = config_token();
  ASSERT_TRUE(timezones::upsert_holiday_dates(db, {{"2026-10-10", "國慶日"}}));
  const std::string stale = "idx=3&device=" + testing_support::form_encode(e_key) + "&preview_token=" + before;
  EXPECT_EQ(msg(post(api::apply_time_zone, "/api/timezone/apply", stale)),
            "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令");
  // No device is named here, where a token is not required, but a token field that is present gets
  // checked even when empty.
  EXPECT_EQ(msg(post(api::apply_time_zone, "/api/timezone/apply", "idx=3&preview_token=")),
            "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令");
  EXPECT_TRUE(s.ledger().empty()) << "no frame before the token is checked";

  EXPECT_EQ(raw(api::apply_time_zone, "/api/timezone/apply",
                "idx=3&device=" + testing_support::form_encode(h_key) + "&preview_token=" + config_token()),
            R"({"ok":true,"msg":"時段已下載並讀回核對","targets":[{"device":")" + h_key +
                                   R"(","ok":true,"msg":"已讀回核對相符"}]})");
  for (const auto& f : sim::requests_of(s.ledger(), kZoneCommand)) EXPECT_EQ(f.destination(), 2);

  // Covers an index above 63, a leading space (%20), a missing index, a zone that was never
  // stored, and a device key with a trailing space, which is not trimmed to match. The last case
  // carries a current token so that it gets as far as the device check.
  struct Case {
    std::string body, refusal;
  } cases[] = {
      {"idx=64", "時段索引須為 1~63"},
      {"idx=%203", "時段索引須為 1~63"},
      {"", "時段索引須為 1~63"},
      {"idx=9", "找不到該時段，請先儲存"},
      {"idx=3&device=" + testing_support::form_encode(e_key + " ") + "&preview_token=" + config_token(),
       "指定卡機不在目前使用中的設備清單"},
  };
  for (const auto& c : cases) EXPECT_EQ(msg(post(api::apply_time_zone, "/api/timezone/apply", c.body)), c.refusal) << c.body;
  // Node 1 accepts the write but keeps its old data, so only the read-back can notice. The second
  // machine is still served after the first one fails.
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  auto mismatch = post(api::apply_time_zone, "/api/timezone/apply", "idx=3");
  EXPECT_EQ(mismatch.find("targets")->array[0].find("msg")->text, "讀回與寫入不符；未自動重寫");
  EXPECT_TRUE(mismatch.find("targets")->array[1].find("ok")->boolean);
}

TEST_F(DirectWrites, EveryStoredZoneToOneCardMachine) {
  // With no stored zones the answer is a success that says nothing was written.
  EXPECT_EQ(raw(api::apply_device_time_zones, "/api/device/timezones/apply",
                "device=" + testing_support::form_encode(h_key)),
            R"({"ok":true,"msg":"電腦目前沒有已儲存的通行時段，未寫入卡機"})");
  // Index 15 is above the H limit of 11. Zones 1 and 2 are still written and reported one by one,
  // and the same three zones all succeed on the E machine below.
  store_all({zone(1), zone(2, 1), zone(15)});
  EXPECT_EQ(raw(api::apply_device_time_zones, "/api/device/timezones/apply", "device=" + testing_support::form_encode(h_key)),
            R"({"ok":false,"device":")" + h_key +
                               R"(","msg":"時段部分未完成，未繼續人員同步","results":[{"idx":1,"ok":true,"msg":"已讀回核對相符"},)"
                               R"({"idx":2,"ok":true,"msg":"已讀回核對相符"},{"idx":15,"ok":false,"msg":"H 系列不支援此索引，未傳送"}]})");
  auto e = post(api::apply_device_time_zones, "/api/device/timezones/apply", "device=" + testing_support::form_encode(e_key));
  EXPECT_TRUE(e.find("ok")->boolean);
  EXPECT_EQ(msg(e), "已完成時段讀回核對");
  EXPECT_EQ(e.find("results")->array.size(), 3u);
  // A retired card machine is refused even though its row still exists.
  run("UPDATE configured_devices SET retired_at='2026-01-01' WHERE device_key=?1", e_key);
  EXPECT_EQ(msg(post(api::apply_device_time_zones, "/api/device/timezones/apply", "device=" + testing_support::form_encode(e_key))),
            "請選擇使用中的卡機");
}

TEST_F(DirectWrites, HolidayTableToEveryCardMachine) {
  // 130 dates in the window: the first 120 by date are sent; a date outside it is not.
  std::vector<timezones::HolidayItem> items{{"2026-05-31", std::nullopt}, {"2026-12-25", "行憲紀念日"}, {"2027-01-01", "元旦"}};
  // Adds 2027-01-02 to 2027-05-09. With 2026-12-25 and 2027-01-01 that makes 130 dates inside the
  // window; 2026-05-31 lies before it.
  for (int d = 0; d < 128; ++d) {
    const base::Date date = std::chrono::sys_days{base::Date{std::chrono::year{2027}, std::chrono::month{1}, std::chrono::day{2}}} +
                            std::chrono::days{d};
    items.push_back({base::format_date(date), std::nullopt});
  }
  ASSERT_TRUE(timezones::upsert_holiday_dates(db, items));
  // The cut goes by full date and the resulting table by month and day. The 120 kept dates run
  // from 2026-12-25 to 2027-04-29, yet the table starts with January 1 and ends with December 25.
  auto table = timezones::device_holiday_list(db);
  ASSERT_EQ(table->size(), 120u);
  EXPECT_EQ(table->front(), (timezones::MonthDay{1, 1}));
  EXPECT_EQ(table->back(), (timezones::MonthDay{12, 25}));
  EXPECT_EQ(timezones::upcoming_holiday_dates(db)->size(), 130u);

  EXPECT_EQ(raw(api::apply_holidays, "/api/holiday/apply", ""),
            R"({"ok":true,"msg":"假日表已下載並讀回核對","targets":[{"device":")" + e_key +
                                    R"(","ok":true,"msg":"已讀回核對相符"},{"device":")" + h_key +
                                    R"(","ok":true,"msg":"已讀回核對相符"}]})");
  // The table is stored as pairs of month and day, so 120 entries fill 240 bytes and the last pair
  // sits at 238 and 239.
  s.with_node(1, [](sim::NodeState& n) {
    EXPECT_EQ(n.holidays[0], 1);
    EXPECT_EQ(n.holidays[1], 1);
    EXPECT_EQ(n.holidays[238], 12);
    EXPECT_EQ(n.holidays[239], 25);
  });
}

TEST_F(DirectWrites, AnEmptyTableClearsTheHSeriesAndIsProven) {
  // Puts a holiday into the H machine's memory first; without it the zero check below would pass
  // even if nothing were written.
  s.with_node(2, [](sim::NodeState& n) {
    n.memory[0x2400] = 10;
    n.memory[0x2401] = 10;
  });
  const std::string body = "device=" + testing_support::form_encode(h_key) + "&preview_token=" + config_token();
  auto answer = post(api::apply_holidays, "/api/holiday/apply", body);
  EXPECT_TRUE(answer.find("ok")->boolean) << json::dump(answer);
  s.with_node(2, [](sim::NodeState& n) {
    EXPECT_TRUE(std::all_of(n.memory.begin() + 0x2400, n.memory.begin() + 0x2400 + 240, [](std::uint8_t b) { return b == 0; }));
  });
  EXPECT_EQ(frames(kHolidayCommand), 8u);

  // Drops the frames of the successful apply, so the empty ledger below proves that none of the
  // three refusals sent anything.
  s.clear_ledger();
  EXPECT_EQ(msg(post(api::apply_holidays, "/api/holiday/apply", "device=" + testing_support::form_encode(h_key))),
            "指定卡機套用缺少預覽 token；請重新預覽，未連線設備");
  // The token is the last field of the body, so the extra digit alters it. The unaltered body
  // would still match, as no setting has changed.
  EXPECT_EQ(msg(post(api::apply_holidays, "/api/holiday/apply", body + "0")),
            "時段或假日設定在預覽後已變更；請重新預覽，未傳送卡機命令");
  EXPECT_EQ(msg(post(api::apply_holidays, "/api/holiday/apply", "device=x%401&preview_token=" + config_token())),
            "指定卡機不在目前使用中的設備清單");
  EXPECT_TRUE(s.ledger().empty());
  // Every write is now refused by the machines, and without an ACK there is no read-back. The
  // empty body names no device, so it needs no token and goes to all machines.
  s.set_faults(sim::Faults{.nack = true});
  auto refused = post(api::apply_holidays, "/api/holiday/apply", "");
  EXPECT_EQ(msg(refused), "部分卡機未完成，見各結果");
  EXPECT_EQ(refused.find("targets")->array[0].find("msg")->text, "寫入未取得 ACK，未讀回");
}

}  // namespace
