// The access group of the to-do list, fed with source records: which items each
// situation raises, with their keys, texts, signatures and snooze rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "machine_console/reach_checks.h"
#include "protocol/exchange.h"
#include "todos/todos.h"

namespace {

using Device = jobs::DeviceOverview;
using namespace std::chrono_literals;

// Now is 2024-05-01 08:10:00 UTC; the records' times are written against it.
const platform::WallTime kNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 8h + 10min;

// The answers the builder will get from its sources. Each starts as a successful read of nothing,
// so a test fills in what its situation needs, and assigning std::unexpected turns that source
// into a failed read.
struct Sources {
  todos::SourceRead<jobs::SyncTally> sync = jobs::SyncTally{};
  todos::SourceRead<jobs::DevicesOverview> devices = jobs::DevicesOverview{};
  todos::SourceRead<std::vector<todos::PinGroup>> pins = std::vector<todos::PinGroup>{};
  todos::SourceRead<todos::PeopleCleanup> cleanup = todos::PeopleCleanup{};
  todos::SourceRead<std::vector<todos::PendingClear>> clear = std::vector<todos::PendingClear>{};
  todos::SourceRead<std::vector<jobs::ListedJob>> apply_jobs = std::vector<jobs::ListedJob>{};
  todos::SourceRead<std::vector<fingerprints::FingerprintJob>> fingerprint_jobs =
      std::vector<fingerprints::FingerprintJob>{};
  todos::SourceRead<event::CollectionStatus> collection = event::CollectionStatus{};

  // Runs the builder over the sources with the access scope on or off. The callbacks return copies
  // of the members, so one Sources can be built more than once, and it must stay alive for the
  // length of the call because they hold this.
  todos::TodoBuild build(bool access = true) const {
    todos::TodoScope scope;
    scope.access = access;
    const todos::TodoContext ctx{"2024-05-01", "2024-05-01", kNow};
    // ADD_FAILURE marks the test failed without leaving the lambda, so an empty page is still
    // returned and the build can finish.
    const auto team_day = [](const todos::SourceRequest&) -> todos::SourceRead<todos::TeamDayPage> {
      ADD_FAILURE() << "the access group reads no team board";
      return todos::TeamDayPage{};
    };
    const auto overdue = []() -> todos::SourceRead<todos::OverdueRequests> {
      ADD_FAILURE() << "the access group reads no requests";
      return todos::OverdueRequests{};
    };
    return todos::build_todos_from(scope, ctx,
                                   {.people_sync = [this] { return sync; },
                                    .device_status = [this] { return devices; },
                                    .team_day = team_day,
                                    .pin_duplicates = [this] { return pins; },
                                    .people_cleanup = [this] { return cleanup; },
                                    .pending_clear = [this] { return clear; },
                                    .event_collection = [this] { return collection; },
                                    .apply_jobs = [this] { return apply_jobs; },
                                    .fingerprint_jobs = [this] { return fingerprint_jobs; },
                                    .overdue_requests = overdue});
  }
};

// The returned pointer points into the items of the build, so keep that build in a variable when
// the item is read afterwards. Passing a temporary is fine for a plain comparison with nullptr. A
// key that was not raised gives nullptr.
const todos::Todo* find(const todos::TodoBuild& b, std::string_view key) {
  for (const auto& t : b.items)
    if (t.key == key) return &t;
  return nullptr;
}

// The default monitor time is 10 s before kNow, recent enough for the link states to count.
jobs::DevicesOverview overview(std::vector<Device> devices, std::string monitor_at = "2024-05-01 08:09:50") {
  return {std::move(monitor_at), std::move(devices)};
}

// A device seen 10 s ago by the monitor with a good link: online.
Device online_device(std::string key, std::string name) {
  return {.key = std::move(key),
          .name = std::move(name),
          .link = "ok",
          .checked_at = "2024-05-01 08:09:50",
          .drift = 0,
          .address = "10.0.0.5:1621",
          .node = 1};
}

TEST(TodoAccess, NothingIsReadForAViewerWithoutAccess) {
  Sources s;
  // A failed read would add an error line, so empty errors show that the devices were not even
  // asked for.
  s.devices = std::unexpected("boom");
  const auto b = s.build(false);
  EXPECT_TRUE(b.items.empty());
  EXPECT_TRUE(b.errors.empty());
}

// The link state shows through the items: offline and stale raise their own, an online machine
// lets its drift of two minutes through, an unknown one raises nothing.
TEST(TodoAccess, LinkStateOfEachCardMachine) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*members)(Device&);
    const char* expected;  // "online", "offline", "stale" or "unknown"
  };
  // The age limit is 300 s inclusive for a probe and for checked_at alike. A probe within it
  // decides the state when it is newer than checked_at; otherwise the link decides, and an ok link
  // then needs a recent, readable checked_at to count as online.
  const Case cases[] = {
      {"probe 200 s old beats a transport error",
       [](Device& d) {
         // From 08:06:40.123 to 08:10:00 is 199.877 s, within the limit, so the response overrides
         // the transport error.
         d.probe_at = "2024-05-01 08:06:40.123", d.probe_state = "response", d.link = "transport_error";
       },
       "online"},
      {"probe 301 s old no longer counts",
       [](Device& d) { d.probe_at = "2024-05-01 08:04:59", d.probe_state = "response", d.link = "transport_error"; },
       "offline"},
      {"fresh probe without response",
       [](Device& d) {
         // The probe is a minute newer than the check, so its timeout outweighs the ok link.
         d.probe_at = "2024-05-01 08:09:00", d.probe_state = "timeout", d.link = "ok",
         d.checked_at = "2024-05-01 08:08:00";
       },
       "offline"},
      {"probe older than checked_at leaves it to the link",
       [](Device& d) {
         // Here the probe is a minute older than the check, so its timeout is out of date and the
         // ok link stands.
         d.probe_at = "2024-05-01 08:08:00", d.probe_state = "timeout", d.link = "ok",
         d.checked_at = "2024-05-01 08:09:00";
       },
       "online"},
      {"checked 300 s ago", [](Device& d) { d.link = "ok", d.checked_at = "2024-05-01 08:05:00"; }, "online"},
      {"checked 301 s ago", [](Device& d) { d.link = "ok", d.checked_at = "2024-05-01 08:04:59"; }, "stale"},
      {"checked_at unreadable", [](Device& d) { d.link = "ok", d.checked_at = "lately"; }, "stale"},
      {"a hold",
       [](Device& d) { d.link = "ok", d.checked_at = "2024-05-01 08:09:00", d.hold = "advance_not_proven"; },
       "unknown"},
      {"no link yet", [](Device& d) { d.link = "", d.checked_at = "2024-05-01 08:09:00"; }, "unknown"},
  };
  for (const Case& c : cases) {
    Sources s;
    // A drift of 120 s is above the 60 s that is tolerated, so an online machine must raise
    // clock_drift. That item is the visible sign of the online state, which has no item of its
    // own.
    Device d{.key = "k", .name = "門", .drift = 120, .address = "10.0.0.5:1621", .node = 3};
    c.members(d);
    s.devices = overview({d});
    const auto b = s.build();
    const std::string expected = c.expected;
    EXPECT_EQ(find(b, "device_offline:k") != nullptr, expected == "offline") << c.name;
    EXPECT_EQ(find(b, "device_stale:k") != nullptr, expected == "stale") << c.name;
    EXPECT_EQ(find(b, "clock_drift:k") != nullptr, expected == "online") << c.name;
    // The three checks above would also pass if some other item had been raised, so the unknown
    // state asks for an empty list.
    if (expected == "unknown") EXPECT_TRUE(b.items.empty()) << c.name;
  }
}

TEST(TodoAccess, AStaleMonitorMakesEveryMachineWithoutAFreshProbeUnknown) {
  // No probe and no checked_at: with a recent monitor the transport error alone is enough for
  // offline.
  const Device offline{.key = "k", .name = "門", .link = "transport_error", .address = "COM3", .node = 3};
  // At 08:05:00 the monitor is exactly 300 s old and still believed; one second older and its link
  // states are dropped, so the offline item goes as well.
  for (const auto& [monitor_at, raises] : {std::pair{"2024-05-01 08:04:59", false}, {"2024-05-01 08:05:00", true}}) {
    Sources s;
    s.devices = overview({offline}, monitor_at);
    EXPECT_EQ(find(s.build(), "device_offline:k") != nullptr, raises) << monitor_at;
  }
}

TEST(TodoAccess, OfflineAndStaleItemsExplainThemselves) {
  Sources s;
  // Machine a has no times, b has times that cannot be parsed, c is offline through a probe that
  // is 60 s old, d was checked 600 s ago and is stale, and r is retired while both offline and
  // without a door group.
  s.devices = overview({
      {.key = "a", .name = "大門", .link = "transport_error", .address = "COM3", .node = 2,
       .last_response_at = "", .last_event_at = ""},
      {.key = "b", .name = "後門", .link = "transport_error", .address = "10.0.0.9:1621", .node = 1,
       .link_detail = "連接埠被其他軟體佔用", .last_response_at = "soon", .last_event_at = "later"},
      {.key = "c", .name = "側門", .address = "10.0.0.8:1621", .node = 4, .probe_state = "timeout",
       .probe_at = "2024-05-01 08:09:00"},
      {.key = "d", .name = "車道", .link = "ok", .checked_at = "2024-05-01 08:00:00", .address = "10.0.0.7:1621",
       .node = 5, .last_response_at = "2024-05-01 08:00:00"},
      {.key = "r", .name = "舊門", .retired_at = "2024-04-01 00:00:00", .link = "transport_error", .address = "COM4",
       .node = 1, .no_group = true},
  });
  const auto b = s.build();
  const auto* a = find(b, "device_offline:a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "卡機連線中斷");
  EXPECT_EQ(a->subject, "大門 · COM3@2");
  // The address is a COM port, so the advice is about the adapter, the port, the wiring and the
  // power.
  EXPECT_EQ(a->reason, "最近收取事件時連不到卡機。請確認 USB 轉接器、COM 埠、RS-485 接線及供電。");
  EXPECT_EQ(a->meta, "尚無成功連線紀錄");
  EXPECT_TRUE(a->snoozable);
  EXPECT_EQ(a->route, "access/settings");
  EXPECT_EQ(base::json::dump(a->target), R"({"device_key":"a"})");
  const auto* other = find(b, "device_offline:b");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->title, "卡機連線被其他軟體佔用");
  // The text of the link detail is kept as the first sentence and the advice is added after it.
  EXPECT_EQ(other->reason, "連接埠被其他軟體佔用。關閉該軟體後會自動恢復收取。");
  EXPECT_EQ(other->meta, "最後連線 soon · 最後收到事件 later");
  // The signature is the last response time as stored, even when it is unreadable. A machine that
  // answers and drops out again therefore gets a new signature, and a snooze of the earlier outage
  // no longer matches.
  EXPECT_EQ(other->signature, "soon");
  const auto* probe = find(b, "device_offline:c");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->reason, "最近一次唯讀連線測試未收到指定站號回應。請確認卡機供電、網路與站號設定。");
  const auto* stale = find(b, "device_stale:d");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->title, "卡機狀態已過期");
  EXPECT_EQ(stale->reason, "設備狀態超過 5 分鐘未更新，請確認主機監看服務。");
  EXPECT_EQ(stale->signature, "2024-05-01 08:00:00");
  // A retired machine raises nothing of its own, whatever its state.
  for (const auto& t : b.items) EXPECT_EQ(t.key.find(":r"), std::string::npos) << t.key;
}

TEST(TodoAccess, PendingCountsPerCardMachine) {
  Sources s;
  // d1 and d3 are online, d3 without a name, and d2 is offline.
  s.devices = overview(
      {online_device("d1", "一樓"), online_device("d3", ""), {.key = "d2", .name = "二樓", .link = "transport_error"}});
  // One person who left waits at d1 and d2, another failed at d1, a third waits at a machine gone since.
  s.sync = jobs::SyncTally{.devices = {{.device_key = "d1", .pending = 1, .failed = 1, .open_inactive = 1},
                                       {.device_key = "d2", .pending = 1, .open_inactive = 1},
                                       {.device_key = "gone", .pending = 1},
                                       {.device_key = "d3"}},
                           .open_people = 3,
                           .open_departed = 1};
  s.clear = std::vector<todos::PendingClear>{{"d1", 3}, {"d2", 5}, {"d3", 3}};
  const auto b = s.build();
  const auto* d1 = find(b, "device_pending:d1");
  ASSERT_TRUE(d1);
  // Waiting and failed writes are added together: 1 pending + 1 failed = 2 to apply. The 3 to
  // remove come from the pending clears of the same machine.
  EXPECT_EQ(d1->subject, "一樓：2 位待套用、3 位待移除");
  EXPECT_EQ(d1->reason, "含 1 位離職人員要取消通行。按一次「同步卡機」就會補上。");
  // The fields are people to apply, people who left among them, and people to remove, so a change
  // in one of these counts gives a new signature.
  EXPECT_EQ(d1->signature, "2;1;3");
  EXPECT_FALSE(d1->snoozable);
  const auto* d3 = find(b, "device_pending:d3");
  ASSERT_TRUE(d3);
  // A count of zero is left out of the subject, and a machine without a name is shown by its key.
  EXPECT_EQ(d3->subject, "d3：3 位待移除");
  EXPECT_EQ(d3->reason, "按一次「同步卡機」就會補上。");
  EXPECT_EQ(d3->signature, "0;0;3");
  // An offline machine gets no pending item even with counts waiting (1 to apply and 5 to remove),
  // since a sync could not reach it; its offline item speaks for it.
  EXPECT_FALSE(find(b, "device_pending:d2"));
  // The counts name a machine that is not in the overview, so there is no card machine to hang an
  // item on.
  EXPECT_FALSE(find(b, "device_pending:gone"));
}

TEST(TodoAccess, PeopleWithIncompleteSettingsAreOneItem) {
  // The refusal both people share, empty when theirs differ.
  const auto people = [](std::string shared_reason) {
    Sources s;
    // The rows carry the same refusal in both calls; what changes is unset_reason. The builder
    // goes by that field and does not compare the rows itself.
    s.sync = jobs::SyncTally{.unset = {{12, "", "active", "沒有門組"}, {13, "林", "active", "沒有門組"}},
                             .unset_people = 2,
                             .unset_reason = std::move(shared_reason),
                             .open_people = 1};
    return s.build();
  };
  const auto same = people("沒有門組");
  const auto* p = find(same, "people_unset");
  ASSERT_TRUE(p);
  // A person without a name still appears, as the number followed by a placeholder.
  EXPECT_EQ(p->subject, "#12 未命名人員、#13 林");
  EXPECT_EQ(p->reason, "沒有門組");
  EXPECT_EQ(p->meta, "2 位");
  EXPECT_EQ(p->route, "people/list");
  EXPECT_EQ(base::json::dump(p->target), R"({"access":"incomplete","count":2,"employment":"all"})");
  // Two people without settings and one open person must still add up to a single item of this
  // kind.
  EXPECT_EQ(std::ranges::count(same.items, std::string("people"), &todos::Todo::kind), 1);
  const auto mixed = people("");
  ASSERT_TRUE(find(mixed, "people_unset"));
  // With no shared refusal to quote, the reason falls back to general advice.
  EXPECT_EQ(find(mixed, "people_unset")->reason, "請補齊管制模式與門組。");
}

// The subject is the first of these that is not empty: the name of the door, the name of the
// machine, its key. Machines a, b and c stop at one step each.
TEST(TodoAccess, CardMachinesInNoDoorGroupNameTheirDoor) {
  Sources s;
  s.devices = overview({{.key = "a", .name = "機A", .door_name = "正門", .no_group = true},
                        {.key = "b", .name = "機B", .door_name = "", .no_group = true},
                        {.key = "c", .no_group = true},
                        {.key = "d", .name = "機D", .no_group = false}});
  const auto b = s.build();
  std::map<std::string, std::string> subjects;
  for (const auto& t : b.items)
    if (t.key.starts_with("device_no_group:")) subjects[t.key] = t.subject;
  // Comparing the whole map also proves that d, which has a door group, raised nothing.
  EXPECT_EQ(subjects, (std::map<std::string, std::string>{
                          {"device_no_group:a", "正門"}, {"device_no_group:b", "機B"}, {"device_no_group:c", "c"}}));
  EXPECT_TRUE(find(b, "device_no_group:a")->snoozable);
}

TEST(TodoAccess, SharedPinsAndPeopleToTidy) {
  Sources s;
  // The second group is empty and must raise no item; the count at the end of the test covers it.
  s.pins = std::vector<todos::PinGroup>{{{3, "甲"}, {8, "乙"}}, {}};
  todos::PeopleCleanup nine{.switch_pending = 2};
  // Nine people, one more than the subject spells out.
  for (int i = 1; i <= 9; ++i) nine.pin_missing.push_back({i, "P" + std::to_string(i)});
  s.cleanup = nine;
  const auto b = s.build();
  // The key is built from the numbers of the people in the group, so a group with other members is
  // another item and inherits no decision made on this one.
  const auto* pin = find(b, "pin_duplicate:3,8");
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->subject, "#3 甲、#8 乙");
  EXPECT_EQ(pin->meta, "2 位使用同一組密碼");
  // The target opens one person, the first of the group, although the item is about both.
  EXPECT_EQ(base::json::dump(pin->target), R"({"employment":"all","user_no":3})");
  const auto* tidy = find(b, "people_cleanup:pin_missing");
  ASSERT_TRUE(tidy);
  EXPECT_EQ(tidy->subject, "#1 P1、#2 P2、#3 P3、#4 P4、#5 P5、#6 P6、#7 P7、#8 P8 等 9 位");
  // The subject stops after eight names, but the signature lists all nine numbers, so a change in
  // the part that is not shown still ends a snooze.
  EXPECT_EQ(tidy->signature, "1,2,3,4,5,6,7,8,9");
  EXPECT_EQ(tidy->meta, "9 位");
  // A cleanup category with nobody in it raises no item.
  EXPECT_FALSE(find(b, "people_cleanup:card_dropped"));
  const auto* sw = find(b, "switch_pending");
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->subject, "2 台卡機等待確認型號與開始收取");
  EXPECT_EQ(sw->signature, "2");
  // The shared code, the missing codes and the machines to confirm: nothing came from the empty
  // group.
  EXPECT_EQ(b.items.size(), 3u);
}

TEST(TodoAccess, ClockDriftOnOnlineMachines) {
  struct Case {
    std::optional<std::int64_t> drift;
    const char* reason;  // nullptr: no item
    const char* signature;
  };
  // 60 s is tolerated and 61 s is not. The band goes by the size of the drift whatever its sign,
  // so -90 falls in 1to5m, and 300 is still in it while 301 is not. The minutes are not cut toward
  // zero: -90 s is -1.5 minutes and is shown as -2.
  const Case cases[] = {
      {60, nullptr, ""},
      {61, "與系統時間相差約 1 分鐘，可能影響打卡時間。", "1to5m"},
      {300, "與系統時間相差約 5 分鐘，可能影響打卡時間。", "1to5m"},
      {301, "與系統時間相差約 5 分鐘，可能影響打卡時間。", "gt5m"},
      {-90, "與系統時間相差約 -2 分鐘，可能影響打卡時間。", "1to5m"},
      {std::nullopt, nullptr, ""},
  };
  for (const Case& c : cases) {
    Sources s;
    Device d = online_device("k", "大門");
    d.drift = c.drift;
    s.devices = overview({d});
    const auto b = s.build();
    const auto* t = find(b, "clock_drift:k");
    if (!c.reason) {
      EXPECT_FALSE(t) << c.drift.value_or(0);
      continue;
    }
    ASSERT_TRUE(t) << *c.drift;
    EXPECT_EQ(t->reason, c.reason);
    // The signature is the band and not the seconds, so a clock that moves from 61 to 300 s keeps
    // a snooze, and crossing to 301 s ends it.
    EXPECT_EQ(t->signature, c.signature);
    EXPECT_EQ(t->meta, "10.0.0.5:1621@1");
  }
  // Ten minutes of drift, but the reading is itself ten minutes old: the machine is stale, and its
  // drift is not reported.
  Sources stale;
  stale.devices = overview({{.key = "k", .name = "門", .link = "ok", .checked_at = "2024-05-01 08:00:00", .drift = 600}});
  EXPECT_FALSE(find(stale.build(), "clock_drift:k"));
}

// A machine reached and silent (the connection made, or the address echoing, and no reply) is
// said as the connection check says it, though the exchange's text names other software as a guess.
TEST(TodoAccess, ASilentMachineIsNotBlamedOnOtherSoftware) {
  // Shared by two cases, so that the poll and the connection check are held to the same words.
  const std::string silent_network =
      "位址有回應，卡機沒有回應（可能未開機或站號不符）。請確認卡機已開機，站號和卡機上設定的相同。";
  // The title depends on what is known of the failure, the reason also on the address: the same
  // silent detail gives network advice for an IP address and wiring advice for a COM port. The
  // last case keeps the guard from going too far, since a port that could not be opened must still
  // be blamed on other software.
  struct Case {
    const char* name;
    Device device;
    const char* title;
    std::string reason;
  } cases[] = {
      {"the poll connected and heard nothing",
       {.key = "k", .name = "門", .link = "transport_error", .address = "10.0.0.9:1621", .node = 1,
        .link_detail = std::string(protocol::kNoResponseText)},
       "卡機沒有回應", silent_network},
      {"the same on a serial line",
       {.key = "k", .name = "門", .link = "transport_error", .address = "COM3", .node = 1,
        .link_detail = std::string(protocol::kNoResponseText)},
       "卡機沒有回應", "連接埠已開啟，卡機沒有回應（可能未開機、站號不符或 RS-485 接線鬆脫）。請確認卡機電源、站號與接線。"},
      {"the check found the address echoing and the machine silent",
       {.key = "k", .name = "門", .link = "ok", .address = "10.0.0.9:1621", .node = 1,
        .probe_state = "transport_error", .probe_detail = std::string(machine_console::kAddressAnswersMachineSilentText),
        .probe_at = "2024-05-01 08:09:00", .link_detail = std::string(protocol::kNoResponseText)},
       "卡機沒有回應", silent_network},
      {"a write found it silent while event collection still has it answering",
       {.key = "k", .name = "門", .link = "ok", .checked_at = "2024-05-01 08:09:50", .address = "10.0.0.9:1621",
        .node = 1, .silent = true},
       "卡機沒有回應", "最近一次同步時卡機沒有回應，所以沒有寫入。請確認卡機已開機、網路與站號設定。"},
      {"a port held by another program is still said so",
       {.key = "k", .name = "門", .link = "transport_error", .address = "COM3", .node = 1,
        .link_detail = "無法開啟連接埠，請確認權限，並關閉可能佔用它的其他軟體（例如 701Server）"},
       "卡機連線被其他軟體佔用", "無法開啟連接埠，請確認權限，並關閉可能佔用它的其他軟體（例如 701Server）。關閉該軟體後會自動恢復收取。"},
  };
  for (const Case& c : cases) {
    Sources s;
    s.devices = overview({c.device});
    const auto b = s.build();
    // The item is expected even where the link says ok: once because the newer probe failed, once
    // because the silent flag outweighs a check that is only 10 s old.
    const auto* t = find(b, "device_offline:k");
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->title, c.title) << c.name;
    EXPECT_EQ(t->reason, c.reason) << c.name;
  }
}

TEST(TodoAccess, ApplyAndFingerprintJobs) {
  Sources s;
  // The split counts are parts of the totals and are taken out before the rest is named. Job 3 has
  // 3 paused, 1 of them waiting for an offline machine, which leaves 2 to check. Job 7 has 2
  // failed, 1 of them unsent, which leaves 1 mismatch. Job 6 adds 1 unsent failure and 14 unsent
  // skips to 15 waiting.
  s.apply_jobs = std::vector<jobs::ListedJob>{
      {1, "", "soon", {.queued = 3, .total = 3}},
      {2, "新進", "", {.total = 2, .paused = 2, .offline_wait = 2}},
      {3, "", "", {.total = 4, .paused = 3, .offline_wait = 1}},
      {4, "", "", {.skipped = 1, .total = 1}},
      {5, "", "", {.total = 1}},
      // The machine could not be read: one write failed unmade, the rest stopped unsent.
      {6, "", "", {.failed = 1, .skipped = 14, .total = 15, .unsent_failed = 1, .unsent_skipped = 14}},
      {7, "", "", {.failed = 2, .total = 2, .unsent_failed = 1}},
      // The machine answered that it did not take a person: refused, neither a mismatch nor waiting.
      {8, "", "", {.failed = 2, .total = 2, .refused_failed = 1}},
      {9, "", "", {.failed = 1, .total = 3, .offline_wait = 2, .refused_failed = 1}}};
  // A job whose one outcome is a skip raises nothing, yet the skip is mentioned when other work in
  // the job is still active.
  s.fingerprint_jobs = std::vector<fingerprints::FingerprintJob>{{.id = 7, .total = 1, .skipped = 1},
                                                                 {.id = 8, .total = 5, .skipped = 1, .active = 2},
                                                                 {.id = 9, .label = "補登", .total = 2, .review = 1}};
  const auto b = s.build();
  struct Case {
    const char* key;
    const char* state;
    const char* reason;
    bool snoozable;
  };
  // Jobs 2 and 6 can be snoozed because all they have left is waiting for a machine. As soon as
  // something needs a person, as the 2 to check in job 3 or the refusal in job 9, the item cannot
  // be put off.
  const Case cases[] = {
      {"job:1", "progress", "執行中 3", false},
      {"job:2", "action", "卡機離線／待套用 2", true},
      {"job:3", "action", "卡機離線／待套用 1 · 卡機待核對 2", false},
      {"job:4", "action", "未處理 1", false},
      {"job:6", "action", "未寫入，待卡機回應 15", true},
      {"job:7", "action", "未寫入，待卡機回應 1 · 資料不符 1", false},
      {"job:8", "action", "卡機拒絕寫入 1 · 資料不符 1", false},
      {"job:9", "action", "卡機離線／待套用 2 · 卡機拒絕寫入 1", false},
      {"fingerprint_job:8", "progress", "略過 1 · 執行中 2", false},
      {"fingerprint_job:9", "action", "結果待確認 1", false},
  };
  for (const Case& c : cases) {
    const auto* t = find(b, c.key);
    ASSERT_TRUE(t) << c.key;
    EXPECT_EQ(t->state, c.state) << c.key;
    EXPECT_EQ(t->reason, c.reason) << c.key;
    EXPECT_EQ(t->snoozable, c.snoozable) << c.key;
  }
  // Job 5 has a total but nothing queued, paused, failed or skipped, so there is nothing to
  // report.
  EXPECT_FALSE(find(b, "job:5"));
  EXPECT_FALSE(find(b, "fingerprint_job:7"));
  // Safe to dereference without a check, because the loop has already asserted that this key
  // exists and would have left the test otherwise.
  const auto* first = find(b, "job:1");
  EXPECT_EQ(first->title, "套用工作 #1");
  EXPECT_EQ(first->subject, "人員卡機套用");
  EXPECT_EQ(first->meta, "共 3 項 · 建立於 soon");
  // The 3 queued writes are not in the signature, so it does not change while the queue is worked
  // off.
  EXPECT_EQ(first->signature, "0;0;0;0;0");
  // The paused count stands second and the offline wait last, with all 3 paused counted and not
  // the 2 left after the split.
  EXPECT_EQ(find(b, "job:3")->signature, "0;3;0;0;1");
  EXPECT_EQ(find(b, "job:6")->signature, "0;0;1;14;0");  // a snooze keeps meaning what it meant
  // A missing time is shown as a dash, while an unreadable one such as "soon" is shown as it is.
  EXPECT_EQ(find(b, "job:2")->meta, "共 2 項 · 建立於 —");
  EXPECT_EQ(find(b, "fingerprint_job:8")->subject, "指紋範本工作");
  EXPECT_EQ(find(b, "fingerprint_job:9")->signature, "1;0;0;0");
  EXPECT_EQ(base::json::dump(first->target), R"({"job_id":1})");
}

TEST(TodoAccess, CollectionHoldsAndUnsavedEvents) {
  Sources s;
  // k1 is known but has an empty name; k9 is not in the overview at all. The two fall back
  // differently in the subjects below.
  s.devices = overview({{.key = "k1", .name = ""}});
  s.collection = event::CollectionStatus{
      .warnings = {{.device = "k9", .kind = "save_failed", .last_seen = "x", .seen_count = 0},
                   {.device = "k1", .kind = "other", .detail = "d", .seen_count = 4},
                   {.device = "k1", .kind = "save_failed", .detail = "disk full", .last_seen = "y", .seen_count = 3}},
      .holds = {{"k1", "head_changed", "soon"}, {"k9", "new_code", ""}}};
  const auto b = s.build();
  const auto* known = find(b, "queue_hold:k1");
  ASSERT_TRUE(known);
  // A known machine uses its name even when that is empty, which leaves the bare separator; an
  // unknown one gets the general word for a card machine in its place.
  EXPECT_EQ(known->subject, " · k1");
  EXPECT_EQ(known->reason, "移除前最舊事件已改變");
  EXPECT_EQ(known->meta, "暫停時間 soon");
  EXPECT_EQ(known->signature, "head_changed;soon");
  EXPECT_FALSE(known->snoozable);
  const auto* unknown = find(b, "queue_hold:k9");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->subject, "卡機 · k9");
  // A hold code without a text of its own is shown as the code, so a new kind of hold is still
  // visible.
  EXPECT_EQ(unknown->reason, "new_code");
  const auto* lost = find(b, "event_unsaved:k9");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->subject, "k9");
  EXPECT_EQ(lost->reason, "事件保留在卡機，系統會重試；請確認資料庫與磁碟狀態。");
  // The warning was stored with a count of 0, and the text says 1: a warning that exists has
  // happened at least once.
  EXPECT_EQ(lost->meta, "最近發生 x · 1 次");
  const auto* full = find(b, "event_unsaved:k1");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->subject, "");
  // k1 has two warnings, and the count comes from the save_failed one (3) and not from the other
  // kind (4).
  EXPECT_EQ(full->meta, "最近發生 y · 3 次");
  EXPECT_EQ(full->signature, "disk full");
  // Two holds and two unsaved events; the warning of the other kind raises nothing.
  EXPECT_EQ(b.items.size(), 4u);
}

TEST(TodoAccess, EachFailedSourceAddsOneLineAndOnlyItsItemsGo) {
  Sources s;
  s.sync = std::unexpected("x");
  s.collection = std::unexpected("讀取失敗");
  s.devices = std::unexpected("磁碟錯誤");
  s.pins = std::unexpected("locked");
  s.cleanup = todos::PeopleCleanup{.switch_pending = 1};
  // This source is readable, but its count belongs to a machine, and without the device list no
  // item can be made from it.
  s.clear = std::vector<todos::PendingClear>{{"k", 2}};
  const auto b = s.build();
  // One line per failed source, made of a label and the error text. The order is fixed by the
  // builder and is part of what is compared.
  EXPECT_EQ(b.errors, (std::vector<std::string>{"人員套用：x", "事件收取：讀取失敗", "設備狀態：磁碟錯誤", "開門密碼：locked"}));
  ASSERT_EQ(b.items.size(), 1u);
  EXPECT_EQ(b.items[0].key, "switch_pending");
}

}  // namespace
