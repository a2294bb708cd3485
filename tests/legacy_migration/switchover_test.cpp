// The switchover page's server side against simulated card machines: status, model detection on
// one thread per endpoint, the manual model, binding an area, the catch-up and the activation.
#include "legacy_migration/switchover.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "api/switchover_routes.h"
#include "backup_restore/collection_hold.h"
#include "event/work_gate.h"
#include "db/settings.h"
#include "event/access_events.h"
#include "event/worker.h"
#include "jobs/jobs_fixture.h"
#include "legacy/legacy_files_fixture.h"
#include "legacy_migration/legacy_scan.h"
#include "legacy_migration/switch_source.h"
#include "platform/clock.h"
#include "platform/process_list.h"
#include "protocol/reply_check.h"
#include "schema/open.h"
#include "sim/sim.h"
#include "support/api_call.h"
#include "timezones/holidays.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing_support::ApiCaller;
using testing_support::form_encode;

// Detection, catch-up and activation are all compared with this whole body, so a change of wording
// in the server breaks each of those checks.
constexpr const char* kRunningText =
    R"({"ok":false,"msg":"這台電腦的 701Server（McuServer.exe）還在執行：請先在 701Server 按「停止」並關閉程式，再按「重新檢查」。"})";

// The process list is read from a folder of our own, so that the older server "runs" for this
// test alone and no other test's stand-in process is seen.
struct Switch : jobs_test::Site {
  ApiCaller api{path};
  fs::path proc = tmp.dir().path() / "proc";
  // The folder has to exist even while it is empty. An empty one means that nothing runs, while a
  // missing one makes the check itself fail, which the status and the detection report
  // differently.
  Switch() {
    fs::create_directories(proc);
    platform::set_process_list_root_for_tests(proc.string());
  }
  // Imitates one entry of /proc: a folder named by a process number whose comm file holds the
  // program name. Removing the folder ends the process as far as the check can see.
  void legacy_server_runs(bool runs) {
    if (!runs) {
      fs::remove_all(proc / "4242");
      return;
    }
    fs::create_directories(proc / "4242");
    legacy_test::write_file(proc / "4242" / "comm", "McuServer.exe\n");
  }
  // The hold flag and the process list root belong to the whole test program, not to this object.
  // Left set, they would carry over into the next test.
  ~Switch() {
    event::collection_hold_flag() = false;
    platform::set_process_list_root_for_tests("");
  }
  // Adds a card machine and takes it out of collection at once, returning its key. The confirmed
  // mark is written in both cases, since a row from add_device counts as confirmed until it is
  // changed here.
  std::string retired(const std::string& endpoint, int node, bool confirmed = false) {
    const std::string key = add_device(endpoint, node);
    run("UPDATE configured_devices SET retired_at=datetime('now'),model_confirmed=?2 WHERE device_key=?1", key,
        confirmed ? 1 : 0);
    return key;
  }
  json status() {
    auto r = api.get(api::show_switchover_status, "/api/switchover/status");
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return json::parse(r.body);
  }
  testing_support::ApiReply post(api::Handler h, const std::string& target, const std::string& body = "") {
    return api.post(h, target, body);
  }
  // A hold lives in two places, the settings and the flag in memory. Both are set here because the
  // activation test checks that both are released.
  void hold(const char* reason) {
    ASSERT_TRUE(db::upsert_app_setting(db, "restore_collection_hold", "1"));
    ASSERT_TRUE(db::upsert_app_setting(db, "restore_collection_hold_reason", reason));
    event::collection_hold_flag() = true;
  }
  // A failed read and a missing key both come back as nullopt, so a check that a setting is absent
  // doesn't tell these two apart.
  std::optional<std::string> setting(const char* key) { return db::read_app_setting(db, key).value_or(std::nullopt); }
};

// Every request that reached the simulator is one of the two read-only model questions.
void expect_model_reads_only(const sim::Simulator& s, std::initializer_list<std::uint8_t> nodes) {
  // Builds the two permitted frames for each listed node and compares whole frames byte for byte.
  // A write, another address or length, or a question to a node not listed therefore fails.
  std::set<protocol::Bytes> allowed;
  for (auto n : nodes) {
    allowed.insert(protocol::encode_param_read(n, 0));
    allowed.insert(protocol::encode_eeprom_read(n, 0, 8));
  }
  int requests = 0;
  for (const auto& e : s.ledger()) {
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) continue;
    ++requests;
    EXPECT_TRUE(allowed.contains(e.bytes)) << "an unexpected request reached the card machine";
  }
  // An empty ledger would pass the loop without checking anything, so at least one request must
  // have arrived.
  EXPECT_GT(requests, 0);
}

sim::Faults silent() {
  sim::Faults f;
  f.silent = true;
  return f;
}

TEST(SwitchoverDetect, ReadsEachEndpointOnItsOwnThreadAndLeavesTheOthersAlone) {
  Switch s;
  sim::Simulator a(sim::options_with({{1, sim::Series::E}, {2, sim::Series::E}}));
  sim::Simulator b(sim::options_with({{3, sim::Series::H}}));
  sim::Faults late;
  // The delay stretches the work on endpoint b so that it overlaps the work on endpoint a, which
  // the time comparison near the end of this test depends on.
  late.delay = std::chrono::milliseconds(800);
  b.set_faults(late);
  // Node 2 of endpoint a never answers, until the plan is dropped.
  a.set_fault_plan([](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.destination() == 2) return silent();
    return std::nullopt;
  });
  const std::string e1 = s.retired(a.tcp_endpoint(), 1);
  const std::string silent_key = s.retired(a.tcp_endpoint(), 2);
  const std::string h3 = s.retired(b.tcp_endpoint(), 3);
  s.retired("b2/10.9.9.9:1621", 4);  // a branch's card machine: its branch probes it
  s.add_device(a.tcp_endpoint(), 9);  // active: collection's, not the detection's
  // Switched on beforehand so that the result shows detection of an E machine clearing it.
  s.run("UPDATE configured_devices SET power_saver=1 WHERE device_key=?1", e1);

  auto r = s.post(api::detect_switchover_models, "/api/switchover/detect");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  auto doc = json::parse(r.body);
  EXPECT_TRUE(r.body.starts_with(R"({"ok":true,"results":[)")) << r.body;
  // Two models are read, node 1 of a and node 3 of b, and one machine is silent. A machine without
  // an answer is reported in the message and in its own result, and the request as a whole still
  // succeeds.
  EXPECT_EQ(doc["msg"], "2 台讀到型號；1 台沒有回應，請檢查連線或直接選型號");
  std::vector<std::string> order;
  for (auto& x : doc["results"]) order.push_back(x["key"]);
  // The results are ordered by endpoint and then by node, not by the order of the answers. Which
  // simulator's endpoint sorts first isn't fixed, so both orders are prepared.
  const bool a_first = a.tcp_endpoint() < b.tcp_endpoint();
  const std::vector<std::string> expected_order =
      a_first ? std::vector<std::string>{e1, silent_key, h3} : std::vector<std::string>{h3, e1, silent_key};
  EXPECT_EQ(order, expected_order);
  for (auto& x : doc["results"]) {
    if (x["key"] == e1) {
      // The whole object is compared, so an extra member would fail too. The silent machine's
      // result below must have no model member at all.
      EXPECT_EQ(x, json({{"key", e1}, {"ok", true}, {"model", "E"}, {"msg", "讀到 E 系列，型號已確認"}}));
    } else if (x["key"] == h3) {
      EXPECT_EQ(x["model"], "H");
    } else {
      EXPECT_EQ(x, json({{"key", silent_key},
                         {"ok", false},
                         {"msg", "沒有回應：請確認卡機電源、連線與站號；也可以直接選型號"}}));
    }
  }
  // Three columns run together: model E, confirmed 1, power_saver 0. The 1 set before the
  // detection is gone.
  EXPECT_EQ(s.text("SELECT model||model_confirmed||power_saver FROM configured_devices WHERE device_key=?1", e1), "E10");
  EXPECT_EQ(s.text("SELECT model||model_confirmed FROM configured_devices WHERE device_key=?1", h3), "H1");
  EXPECT_EQ(s.text("SELECT model_confirmed FROM configured_devices WHERE device_key=?1", silent_key), "0");
  EXPECT_EQ(s.text("SELECT state FROM device_probe_health WHERE device_key=?1", e1), "response");
  EXPECT_EQ(s.text("SELECT state||':'||detail FROM device_probe_health WHERE device_key=?1", silent_key),
            "transport_error:沒有回應：請確認卡機電源、連線與站號；也可以直接選型號");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM device_probe_health"), 3);  // not the branch's, not the active one's

  // The two endpoints were asked at once: each got its first request before the other's last
  // (endpoint a waits out two 1.2 s time-outs on its silent node, endpoint b answers late).
  auto times = [](const sim::Simulator& sim) {
    // Collects the arrival times of requests. Other ledger entries are left out, because the late
    // answers of endpoint b would blur when it was asked.
    std::vector<sim::SteadyTime> at;
    for (const auto& e : sim.ledger())
      if (e.kind == sim::LedgerEntry::Kind::FrameIn) at.push_back(e.at);
    return at;
  };
  const auto ta = times(a), tb = times(b);
  ASSERT_FALSE(ta.empty());
  ASSERT_FALSE(tb.empty());
  // Together the two comparisons say that the spans overlap. If b were started after a had
  // finished, b's first request would come later than a's last and this line would fail; the next
  // line catches the opposite order.
  EXPECT_LT(*std::min_element(tb.begin(), tb.end()), *std::max_element(ta.begin(), ta.end()));
  EXPECT_LT(*std::min_element(ta.begin(), ta.end()), *std::max_element(tb.begin(), tb.end()));
  expect_model_reads_only(a, {1, 2});
  expect_model_reads_only(b, {3});

  // With the plan dropped node 2 answers. The count of 3 shows that machines confirmed in the
  // first round are asked again, and the silent one's health record changes from an error to a
  // response.
  a.set_fault_plan({});
  auto again = json::parse(s.post(api::detect_switchover_models, "/api/switchover/detect").body);
  EXPECT_EQ(again["msg"], "3 台都讀到型號，已自動確認");
  EXPECT_EQ(s.text("SELECT state FROM device_probe_health WHERE device_key=?1", silent_key), "response");
}

TEST(SwitchoverDetect, ACardMachineActivatedMeanwhileIsSkippedAndCountedNeither) {
  Switch s;
  sim::Simulator a(sim::options_with({{1, sim::Series::E}, {2, sim::Series::E}}));
  const std::string k1 = s.retired(a.tcp_endpoint(), 1);
  const std::string k2 = s.retired(a.tcp_endpoint(), 2, true);
  // Node 2 is taken into collection while node 1 is being asked.
  db::Db other = jobs_test::must_open(s.path);
  // The callback runs when the request for node 1 arrives, so the detection has already begun but
  // node 2's turn hasn't come. The update uses a connection of its own because s.db is busy in the
  // detection call. Returning nullopt leaves the simulator's answers normal.
  a.set_fault_plan([&](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.destination() == 1) (void)other.run("UPDATE configured_devices SET retired_at=NULL WHERE device_key=?1", k2);
    return std::nullopt;
  });
  auto d = legacy_migration::detect_retired_models(s.db, schema::connector(s.path));
  ASSERT_TRUE(d) << d.error().text;
  ASSERT_EQ(d->results.size(), 2u);
  EXPECT_EQ(d->results[0].key, k1);
  // The skipped machine stays in the results with its own message, yet the summary speaks of 1
  // machine. Counting it as read or as silent would give a wrong total.
  EXPECT_TRUE(d->results[1].skipped);
  EXPECT_EQ(d->results[1].msg, "已在收取中，不必偵測");
  EXPECT_EQ(d->msg, "1 台都讀到型號，已自動確認");
  expect_model_reads_only(a, {1});  // node 2 was never asked

  s.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key IN (?1,?2)", k1, k2);
  // Both machines are retired again and then moved to a branch address, which leaves this site
  // nothing to probe. That is a success with an empty list and a message of its own, not an error.
  s.run("UPDATE configured_devices SET address='b3/10.0.0.1:1621'");
  auto none = legacy_migration::detect_retired_models(s.db, schema::connector(s.path));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->results.empty());
  EXPECT_EQ(none->msg, "沒有停用中的卡機要偵測");
}

TEST(SwitchoverDetect, WhileTheOlderServerRunsNothingIsSentAndTheStatusSaysSo) {
  Switch s;
  sim::Simulator a(sim::options_with({{1, sim::Series::E}}));
  s.retired(a.tcp_endpoint(), 1);
  {
    s.legacy_server_runs(true);
    auto r = s.post(api::detect_switchover_models, "/api/switchover/detect");
    EXPECT_EQ(r.status, "409 Conflict");
    EXPECT_EQ(r.body, kRunningText);
    // This site has no import record and the key x doesn't exist, and each would be refused for
    // that alone. Getting the running message instead shows that the process check comes before
    // the step looks at its own data.
    EXPECT_EQ(s.post(api::catch_up_switchover, "/api/switchover/catch-up").body, kRunningText);
    EXPECT_EQ(s.post(api::activate_switchover, "/api/switchover/activate", "keys=x").body, kRunningText);
    EXPECT_TRUE(a.ledger().empty());
    auto st = s.status();
    EXPECT_EQ(st["mcu_running"], true);
    EXPECT_TRUE(st["mcu_error"].is_null());
    s.legacy_server_runs(false);
  }
  // This folder was never created, so the process list can't be read. Not knowing counts as a
  // refusal to send, with 503 in place of 409, and the simulator still sees no request.
  platform::set_process_list_root_for_tests(s.tmp.dir().file("no-proc"));
  auto unreadable = s.post(api::detect_switchover_models, "/api/switchover/detect");
  EXPECT_EQ(unreadable.status, "503 Service Unavailable");
  auto st = s.status();  // the status never fails on the check
  // The member has three states: true while the older server runs, false when it doesn't, and null
  // when the check failed. The reason for null is in mcu_error.
  EXPECT_TRUE(st["mcu_running"].is_null());
  EXPECT_TRUE(st["mcu_error"].get<std::string>().starts_with("無法檢查 McuServer.exe")) << st["mcu_error"];
  EXPECT_TRUE(a.ledger().empty());
}

TEST(SwitchoverStatus, DescribesEveryCardMachineAndWhatIsLeftOfTheImport) {
  Switch s;
  auto fresh = s.status();
  EXPECT_EQ(fresh["legacy"], false);
  // Without an import record the page offers a catch-up from 30 days before the local date, the
  // same fallback that the start day calculation uses.
  EXPECT_EQ(fresh["catch_up_from"], base::format_date(base::Date{std::chrono::sys_days{timezones::local_today()} - std::chrono::days{30}}));

  const std::string active = s.add_device("COM3", 7);
  const std::string unconfirmed = s.retired("192.168.1.20:1621", 2);
  s.run("INSERT INTO device_probe_health(device_key,state,detail,checked_at) VALUES(?1,'transport_error','','t')",
        unconfirmed);
  // One retired card machine whose model nobody confirmed is enough to show the page.
  auto st = s.status();
  EXPECT_EQ(st["legacy"], true);
  ASSERT_EQ(st["devices"].size(), 2u);
  // The retired machine is listed first although it was added second. Its stored transport error
  // becomes a probe with ok false, while the machine on COM3, never probed, has null there.
  EXPECT_EQ(st["devices"][0],
            json({{"key", unconfirmed},
                  {"name", "門2"},
                  {"address", "192.168.1.20:1621"},
                  {"node", 2},
                  {"model", "E"},
                  {"model_confirmed", false},
                  {"retired", true},
                  {"serial", false},
                  {"branch", false},
                  {"probe", {{"ok", false}, {"detail", ""}, {"at", "t"}}}}));
  EXPECT_EQ(st["devices"][1]["serial"], true);
  EXPECT_TRUE(st["devices"][1]["probe"].is_null());
  EXPECT_EQ(st["server_dir"], "");
  EXPECT_EQ(st["switched_at"], "");
  EXPECT_EQ(st["collection_paused"], false);

  // Events of active card machines exist, but no activation set a baseline yet.
  protocol::EventRecord e{};
  e.node = 7, e.day = 1, e.month = 1, e.year = 24, e.hour = 8, e.func_code = 11, e.door = 1;
  ASSERT_TRUE(event::store_access_event(s.db, e, active, "live"));
  EXPECT_TRUE(s.status()["recent"].empty());

  // Inserted with area 3 first, so that the expected list, which begins with area 1, shows the
  // ordering.
  s.run("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(3,9,'側門'),(1,4,'後門')");
  s.hold(backup_restore::kHoldReasonLegacyInstall);
  // The blank before the path is trimmed on storing. The import day of 10 March then replaces the
  // 30-day fallback, and the catch-up starts on 9 March.
  ASSERT_TRUE(legacy_migration::write_switch_source(s.db, " /srv/701Server ", base::Date{std::chrono::year{2024} / 3 / 10}));
  st = s.status();
  EXPECT_EQ(st["unbound"], json::parse(R"([{"area":1,"name":"後門","node":4},{"area":3,"name":"側門","node":9}])"));
  EXPECT_EQ(st["server_dir"], "/srv/701Server");
  EXPECT_EQ(st["imported_on"], "2024-03-10");
  EXPECT_EQ(st["catch_up_from"], "2024-03-09");
  EXPECT_EQ(st["collection_paused"], true);
}

TEST(SwitchoverModel, OnlyAnExactModelOfARetiredCardMachine) {
  Switch s;
  const std::string key = s.retired("192.168.1.20:1621", 2);
  const std::string active = s.add_device("192.168.1.20:1621", 3);
  // Set on both machines so that the two choices can be told apart: H leaves the saver on, E
  // switches it off.
  s.run("UPDATE configured_devices SET power_saver=1");
  // The value must be exactly E or H. %20E decodes to an E with a blank before it, which isn't
  // trimmed, and the small letter isn't raised to a capital.
  for (const char* bad : {"e", "%20E", "", "EH"}) {
    auto r = s.post(api::choose_switchover_model, "/api/switchover/model", "key=" + form_encode(key) + "&model=" + bad);
    EXPECT_EQ(r.status, "409 Conflict") << bad;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"請選 E 或 H 系列"})") << bad;
  }
  auto act = s.post(api::choose_switchover_model, "/api/switchover/model", "key=" + form_encode(active) + "&model=H");
  EXPECT_EQ(act.body, R"({"ok":false,"msg":"找不到這台停用中的卡機；已在收取中的卡機請到卡機頁修改型號"})");
  // The one unconfirmed row is the retired machine, so none of the refused choices has confirmed
  // it.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM configured_devices WHERE model_confirmed=0"), 1);

  auto h = s.post(api::choose_switchover_model, "/api/switchover/model", "key=" + form_encode(key) + "&model=H");
  EXPECT_EQ(h.status, "200 OK");
  EXPECT_EQ(h.body, R"({"ok":true,"msg":"已設為 H 系列（手動確認）"})");
  // H, confirmed 1, power_saver still 1. Choosing E afterwards gives E10, which also shows that a
  // confirmed model may be chosen again as long as the machine is retired.
  EXPECT_EQ(s.text("SELECT model||model_confirmed||power_saver FROM configured_devices WHERE device_key=?1", key), "H11");
  auto e = s.post(api::choose_switchover_model, "/api/switchover/model", "key=" + form_encode(key) + "&model=E");
  EXPECT_EQ(e.status, "200 OK");
  EXPECT_EQ(s.text("SELECT model||model_confirmed||power_saver FROM configured_devices WHERE device_key=?1", key), "E10");
  // Each accepted choice leaves one audit row with the actor, the key and the model. The five
  // refused requests leave none.
  EXPECT_EQ(s.text("SELECT group_concat(actor_id||'|'||target||'|'||outcome,';') FROM auth_audit WHERE "
                   "action='switch_model_manual'"),
            "1|" + key + "|H;1|" + key + "|E");
}

// An import that is only half connected: area 7 waits with two machines, area 8 with one, and a
// group waits for nodes 5 and 1. The group's waiting rows name a node without its area.
struct Bind : Switch {
  std::int64_t group = 0;
  Bind() {
    run("INSERT INTO access_groups(name) VALUES('正門組')");
    // Read straight after the insert, because the next insert on this connection would replace the
    // row id.
    group = db.last_insert_rowid();
    run("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(7,5,'大門'),(7,6,'側門'),(8,1,'倉庫')");
    run("INSERT INTO legacy_group_missing_doors(group_id,node) VALUES(?1,5),(?1,1)", group);
  }
  testing_support::ApiReply bind(const std::string& area, const std::string& port) {
    return post(api::bind_switchover_area, "/api/switchover/bind", "area=" + area + "&port=" + form_encode(port));
  }
};

// A refused write: the step answers it as the conflict the page reads every refused step as.
TEST(SwitchoverBind, ADatabaseFailureAnswersAsAConflict) {
  Bind s;
  // The trigger makes the database itself refuse the new row with a text that can be found again
  // in the answer. Area 7 must keep its waiting rows, or the binding couldn't be tried again.
  s.run("CREATE TRIGGER refuse_devices BEFORE INSERT ON configured_devices BEGIN SELECT RAISE(ABORT,'disk says no'); END");
  auto bound = s.bind("07", "192.168.1.20");
  EXPECT_EQ(bound.status, "409 Conflict");
  EXPECT_NE(bound.body.find("disk says no"), std::string::npos) << bound.body;
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM legacy_unbound_controllers"), 3);
}

TEST(SwitchoverBind, AreaNumbersAreReadExactly) {
  Bind s;
  // %207 decodes to a 7 with a blank before it and is refused, while 07 is accepted below. 256 and
  // -1 would turn into 0 and 255 if they were cut to eight bits before the range check.
  for (const char* area : {"16", "-1", "%207", "", "256", "x"}) {
    auto r = s.bind(area, "192.168.1.20");
    EXPECT_EQ(r.status, "400 Bad Request") << area;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"區域編號無效"})") << area;
  }
  // Here the area is valid and the connection is blank, so the answer is 409 and not the 400 of a
  // bad area number.
  auto spaces = s.bind("07", "   ");
  EXPECT_EQ(spaces.status, "409 Conflict");
  EXPECT_EQ(spaces.body, R"({"ok":false,"msg":"請填 IP（例如 192.168.1.20 或 192.168.1.20:1621）或 COM 埠（例如 COM3）"})");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM configured_devices"), 0);
}

TEST(SwitchoverBind, AddsTheAreaRetiredAndFillsTheWaitingGroupsOnce) {
  Bind s;
  auto r = s.bind("07", " 192.168.1.20 ");
  EXPECT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(r.body, R"({"ok":true,"msg":"區域 07：新增 2 台卡機（停用、型號待偵測）；1 個 701 門組已補上這些卡機"})");
  // The blanks around the address are trimmed and port 1621 is filled in, which gives the keys
  // ending in @5 and @6. E01 reads as model E, not confirmed, retired, so binding alone starts no
  // collection.
  EXPECT_EQ(s.text("SELECT group_concat(device_key||','||name||','||model||model_confirmed||(retired_at IS NOT NULL),';') "
                   "FROM configured_devices ORDER BY node"),
            "192.168.1.20:1621@5,大門,E01;192.168.1.20:1621@6,側門,E01");
  // 65535 has all sixteen low bits set. Node 6 was added too but gets no row, because the group
  // waited for node 5 and not for it.
  EXPECT_EQ(s.text("SELECT device_key||':'||door_bits FROM access_group_devices WHERE group_id=?1", s.group),
            "192.168.1.20:1621@5:65535");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM legacy_group_missing_doors"), 1);  // node 1 of area 8 waits on
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM legacy_unbound_controllers WHERE area=7"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM device_config_meta"), 1);
  EXPECT_EQ(s.text("SELECT target||'|'||outcome FROM auth_audit WHERE action='switch_bind_area'"),
            "area=07 port=192.168.1.20|created=2;existing=0;groups=1");

  // 7 and 07 name the same area. The first binding used up its waiting rows, so a repeat is
  // refused and can't add the machines twice.
  auto twice = s.bind("7", "192.168.1.20");
  EXPECT_EQ(twice.status, "409 Conflict");
  EXPECT_EQ(twice.body, R"({"ok":false,"msg":"這個區域沒有待補連線的卡機，請重新整理"})");
}

TEST(SwitchoverBind, AnExistingCardMachineKeepsItsRowAndARefusedConnectionBindsNothing) {
  Bind s;
  // Area 8 waits for node 1, which already exists on COM3 and is active. The binding below writes
  // the port in small letters and must still find this row.
  s.add_device("COM3", 1);
  s.run("UPDATE configured_devices SET name='原名'");
  s.run("DELETE FROM legacy_group_missing_doors");
  auto existing = s.bind("8", "com3");
  EXPECT_EQ(existing.body, R"({"ok":true,"msg":"區域 08：新增 0 台卡機（停用、型號待偵測）、1 台已存在"})");
  // The old name stays, and the 1 says that the machine is still active. Binding neither renames
  // an existing machine nor retires it.
  EXPECT_EQ(s.text("SELECT name||(retired_at IS NULL) FROM configured_devices"), "原名1");

  // The colon announces a port that doesn't follow. That is refused and not filled in with 1621,
  // and area 7 keeps both of its rows for another try.
  auto refused = s.bind("7", "192.168.1.20:");
  EXPECT_EQ(refused.status, "409 Conflict");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"連接埠須為 1~65535"})");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM configured_devices"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM legacy_unbound_controllers WHERE area=7"), 2);
  // The one row comes from area 8; the refused binding writes no audit entry.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM auth_audit WHERE action='switch_bind_area'"), 1);
}

// The older server's folder with history and punch files, and the switch record of an import.
struct CatchUp : Switch {
  testing_support::TempDir folder;
  fs::path server() const { return folder.path() / "701Server"; }
  // The clock stands at 6 January 2024 because the catch-up stores today's date in the record, and
  // the next start day follows from it.
  CatchUp() {
    platform::set_wall_clock_for_tests(
        [] { return platform::from_local(platform::LocalTime{.year = 2024, .month = 1, .day = 6, .hour = 10}); });
    fs::create_directories(server());
    legacy_test::write_file(server() / "PollingNode.txt", "0000011\r\nType:\r\n\r\n");
    legacy_test::write_file(server() / "20240105.msg", record(11, 12, 8, 3) + record(3, 0, 9, 30));
    // Punch times are minutes of the day: 8 * 60 + 3 is 08:03, the same user and minute as the
    // first event above, and 18 * 60 is 18:00. The overlap is there on purpose.
    legacy_test::write_file(server() / "20240105.dut", legacy_test::punch_file(100, {{12, 0, 8 * 60 + 3}, {1, 0, 18 * 60}}));
    legacy_test::write_file(server() / "20231220.msg", record(11, 12, 7, 0));  // before the start: not read
    // An EXPECT, because a fatal assertion can't be used in a constructor. The import day of 5
    // January makes the first catch-up start on the 4th.
    EXPECT_TRUE(legacy_migration::write_switch_source(db, server().string(), base::Date{std::chrono::year{2024} / 1 / 5}));
  }
  // The replaced clock serves the whole test program, so it has to be given back before the next
  // test.
  ~CatchUp() { platform::set_wall_clock_for_tests({}); }
  static std::string record(std::uint8_t func, std::uint16_t user, std::uint8_t hour, std::uint8_t minute) {
    legacy::HistoryEvent e = legacy_test::sample_event();
    e.func_code = func, e.user_no = user, e.hour = hour, e.minute = minute, e.second = 0, e.card = 1000;
    return legacy_test::history_record(e);
  }
  testing_support::ApiReply catch_up() { return post(api::catch_up_switchover, "/api/switchover/catch-up"); }
};

TEST(SwitchoverCatchUp, StoresOnlyWhatIsNewAndMovesTheRecordOn) {
  CatchUp s;
  // The folder's polling area has no connection here: the scan warns, the catch-up keeps quiet.
  legacy_migration::LegacyScanRequest scan;
  scan.server_dir = s.server().string();
  auto plan = legacy_migration::scan_legacy_folders(scan, [](std::uint8_t) { return std::nullopt; });
  ASSERT_TRUE(plan) << plan.error().text;
  ASSERT_FALSE(plan->skipped.empty());
  for (const auto& w : plan->skipped) EXPECT_TRUE(w.starts_with("701 區域")) << w;
  auto first = s.catch_up();
  ASSERT_EQ(first.status, "200 OK") << first.body;
  // Both events are new. The event of user 12 also makes a punch at 08:03, so the punch file then
  // finds that one present and adds just the 18:00 punch of user 1. The scan's warnings about the
  // polling area don't appear in the message.
  EXPECT_EQ(json::parse(first.body)["msg"],
            "已補匯 2024-01-04 起的 701 紀錄：通行事件新增 2 筆（已有 0 筆略過）、考勤打卡新增 1 筆（已有 1 筆略過）。"
            "人員、門組、卡機都沒動。");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM access_events WHERE source_device IS NOT NULL AND source_device<>''"), 0);
  // The sources show who stored what: the 08:03 punch came from the history file and kept that
  // source when the punch file named it again.
  EXPECT_EQ(s.text("SELECT group_concat(p,';') FROM (SELECT user_no||' '||time||' '||source AS p FROM punches ORDER BY user_no)"),
            "1 18:00 701Server.dut;12 08:03 701Server.msg");
  EXPECT_EQ(s.text("SELECT target FROM auth_audit WHERE action='701_switch_catch_up'"),
            "from=2024-01-04;events_new=2;events_existing=0;punches_new=1;punches=2");
  auto record = legacy_migration::read_switch_source(s.db);
  ASSERT_TRUE(record);
  // The catch-up day becomes the clock's today, while the import day stays as it was.
  EXPECT_EQ(base::json_text_member(*record, "caught_up_on"), "2024-01-06");
  EXPECT_EQ(base::json_text_member(*record, "imported_on"), "2024-01-05");

  // The same day again: from the day before the last catch-up, with one new day written since.
  legacy_test::write_file(s.server() / "20240106.msg", CatchUp::record(11, 1, 7, 59));
  auto second = s.catch_up();
  // The start is now 5 January, so that day's files are read a second time and their two events
  // and two punches are found present. The punch figures cover the punch file alone.
  EXPECT_EQ(json::parse(second.body)["msg"],
            "已補匯 2024-01-05 起的 701 紀錄：通行事件新增 1 筆（已有 2 筆略過）、考勤打卡新增 0 筆（已有 2 筆略過）。"
            "人員、門組、卡機都沒動。");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM access_events"), 3);
  // The third punch comes from the new event of user 1 at 07:59, which is why the message above
  // still says that 0 punches were added.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM punches"), 3);
}

TEST(SwitchoverCatchUp, RefusesWithoutARecordOrFolderAndCountsUnreadableData) {
  CatchUp s;
  // An unreadable punch file doesn't stop the catch-up. It is counted as one skipped item at the
  // end of the message, and the answer stays 200.
  legacy_test::write_file(s.server() / "20240105.dut", "not a punch file");
  auto skipped = s.catch_up();
  ASSERT_EQ(skipped.status, "200 OK") << skipped.body;
  EXPECT_TRUE(json::parse(skipped.body)["msg"].get<std::string>().ends_with(" 略過 1 項讀不到或不符合的資料。"))
      << skipped.body;

  fs::remove_all(s.server());
  auto gone = s.catch_up();
  EXPECT_EQ(gone.status, "409 Conflict");
  EXPECT_EQ(gone.body, fmt::format(R"({{"ok":false,"msg":"找不到 701Server 資料夾：{}"}})", s.server().string()));
  // The folder is already gone at this point, yet the answer speaks of the missing record, so the
  // record is looked at before the folder.
  s.run("DELETE FROM app_settings WHERE key='legacy_701_switch_source'");
  EXPECT_EQ(s.catch_up().body, R"({"ok":false,"msg":"沒有 701 匯入紀錄，不需要補匯"})");
}

TEST(SwitchoverActivate, EnablesEachTickedCardMachineOnceAndReleasesTheImportHold) {
  Switch s;
  const std::string key = s.retired("192.168.1.20:1621", 2, true);
  const std::string other = s.retired("192.168.1.20:1621", 3, false);
  s.hold(backup_restore::kHoldReasonLegacyInstall);

  // One of the two machines is unconfirmed, and that refuses the whole request: the confirmed one
  // isn't enabled either, and the hold stays.
  auto unconfirmed = s.post(api::activate_switchover, "/api/switchover/activate", "keys=" + form_encode(key + "," + other));
  EXPECT_EQ(unconfirmed.status, "409 Conflict");
  EXPECT_EQ(unconfirmed.body, R"({"ok":false,"msg":"有卡機的型號還沒確認，不能啟用：請先偵測型號，讀不到再手選"})");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM configured_devices WHERE retired_at IS NULL"), 0);
  EXPECT_EQ(s.setting("restore_collection_hold"), "1");
  EXPECT_EQ(s.post(api::activate_switchover, "/api/switchover/activate", "keys=nope").body,
            R"({"ok":false,"msg":"有卡機已不存在，請重新整理"})");
  // A plus sign decodes to a blank, so this is a list of two blank entries. They are dropped, and
  // what is left counts as nothing ticked.
  EXPECT_EQ(s.post(api::activate_switchover, "/api/switchover/activate", "keys=+,+").body,
            R"({"ok":false,"msg":"請勾選要開始收取的卡機"})");

  protocol::EventRecord e{};
  e.node = 2, e.day = 1, e.month = 1, e.year = 24, e.func_code = 11;
  ASSERT_TRUE(event::store_access_event(s.db, e, key, "live"));
  // Blanks around a key and the empty entry between the commas are dropped. The key given twice
  // enables one machine, although the audit target below still lists it twice.
  const std::string keys = " " + key + ",, " + key + " ";
  auto r = s.post(api::activate_switchover, "/api/switchover/activate", "keys=" + form_encode(keys));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  EXPECT_EQ(r.body,
            R"({"ok":true,"msg":"已啟用 1 台卡機，開始唯讀收取紀錄。701 匯入造成的收取暫停已解除。請現場刷一張卡，下面會即時出現那筆紀錄。"})");
  // The release removes the setting instead of storing 0, and it clears the flag in memory as
  // well.
  EXPECT_FALSE(s.setting("restore_collection_hold"));
  EXPECT_FALSE(event::collection_hold_flag().load());
  // The baseline is the highest event id at the moment of the switch. The recent list starts after
  // it, which hides the event stored just before.
  EXPECT_EQ(s.setting("switchover_event_baseline"), std::to_string(s.count("SELECT MAX(id) FROM access_events")));
  EXPECT_FALSE(s.setting("switchover_done_at").value_or("").empty());
  EXPECT_EQ(s.text("SELECT target||'|'||outcome FROM auth_audit WHERE action='switch_activate'"),
            key + "," + key + "|enabled=1");
  EXPECT_TRUE(s.status()["recent"].empty());  // the event before the switch is not shown

  // Again, with a restore's hold: that hold stays and the message says nothing of it.
  s.hold("restore");
  // The machine is already active, so 0 are enabled and the request still succeeds. The hold has
  // another reason than the import, so the activation must leave it in place.
  auto again = s.post(api::activate_switchover, "/api/switchover/activate", "keys=" + form_encode(key));
  EXPECT_EQ(again.body, R"({"ok":true,"msg":"已啟用 0 台卡機，開始唯讀收取紀錄。請現場刷一張卡，下面會即時出現那筆紀錄。"})");
  EXPECT_EQ(s.setting("restore_collection_hold"), "1");
}

TEST(SwitchoverActivate, AnEventSwipedAfterTheSwitchShowsInTheRecentList) {
  Switch s;
  sim::Simulator a(sim::options_with({{1, sim::Series::E}}));
  const std::string key = s.retired(a.tcp_endpoint(), 1, true);
  auto r = s.post(api::activate_switchover, "/api/switchover/activate", "keys=" + form_encode(key));
  ASSERT_EQ(r.status, "200 OK") << r.body;
  // Queued after the activation, so the event gets an id above the baseline once it is collected.
  a.queue_event(1, sim::make_event(sim::SimEvent{.func_code = 11, .minute = 15, .hour = 9, .card = 4242}));

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  event::WorkerTiming timing;
  // The worker asks this between its rounds, and false ends it. It stops once an event is stored
  // or the deadline has passed, so a lost event fails the checks below instead of hanging the
  // test. The short sleep replaces the wait the worker asked for.
  timing.pause = [&](std::chrono::milliseconds) {
    if (s.count("SELECT COUNT(*) FROM access_events") > 0) return false;
    std::this_thread::sleep_for(20ms);
    return std::chrono::steady_clock::now() < deadline;
  };
  // Runs the collection on the test's own thread and returns when the pause says stop, so the
  // status is read after the event was stored.
  event::collect_device_events_with(schema::connector(s.path), a.tcp_endpoint(), timing);
  auto recent = s.status()["recent"];
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["time"], "2024-01-01 09:15:00");
  EXPECT_EQ(recent[0]["device"], "門1");
}

}  // namespace
