// The register's console handlers called as the router calls them.
#include "api/device_routes.h"

#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include <thread>

#include "schema/open.h"
#include "devices/change_seq.h"
#include "net/streams.h"
#include "platform/clock.h"
#include "router/router_fixture.h"
#include "sim/sim.h"
#include "support/api_call.h"
#include "support/table_gone.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::with_table_gone;

// Passed to with_table_gone as template arguments, where a plain string literal is not accepted
// for a pointer or reference parameter, hence named constants with static storage.
constexpr char kDevicesTable[] = "configured_devices";
constexpr char kScansTable[] = "device_scans";

// Copies only wait_seq, and without escaping, so a case must use a value that is already plain in
// a URL.
std::string rooms_target(const http::ParamMap& query) {
  const auto wait = query.find("wait_seq");
  return wait == query.end() ? "/api/rooms" : "/api/rooms?wait_seq=" + wait->second;
}

// The rooms board while this many connections are being served.
testing_support::ApiReply rooms_with_live(const testing_support::ApiCaller& caller, const http::ParamMap& query,
                                          std::uint64_t live) {
  // The counter is shared by the whole process, so the old number is put back before the next
  // test. It is stored, not subtracted, which means a connection counted during the call would be
  // lost from it.
  const std::uint64_t before = net::live_connections().exchange(live);
  auto r = caller.get(api::read_rooms_board, rooms_target(query));
  net::live_connections().store(before);
  return r;
}

// Gives each test a fresh database file, opened once here for seeding and checking and named again
// to the caller that runs the handlers. Members are destroyed in reverse order, so db closes
// before the temporary database object goes away; keep t declared first.
class DeviceRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }
  testing_support::TempDb t;
  db::Db db;
  testing_support::ApiCaller caller{t.path()};
};

TEST_F(DeviceRoutes, ReadsAnswerTheirListsOr500) {
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('COM3@1','COM3',1,'大門')"));
  auto devices = caller.get(api::list_devices, "/api/devices");
  EXPECT_EQ(devices.status, http::kStatusOk);
  EXPECT_EQ(devices.content_type, http::kContentJson);
  EXPECT_EQ(json::parse(devices.body)["devices"][0]["key"], "COM3@1");

  auto ledger = caller.get(api::read_ledger_status, "/api/ledger");
  EXPECT_EQ(ledger.status, http::kStatusOk);
  EXPECT_EQ(ledger.body, R"({"ok":true,"scans":[],"pending_clear":[]})");

  // A database that fails under the read.
  for (const auto& r : {caller.get(with_table_gone<api::list_devices, kDevicesTable>, "/api/devices"),
                        caller.get(with_table_gone<api::read_ledger_status, kScansTable>, "/api/ledger")}) {
    EXPECT_EQ(r.status, http::kStatusServerError);
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
  }

  auto ports = caller.get(api::list_serial_ports, "/api/devices/serial-ports");
  EXPECT_EQ(ports.status, http::kStatusOk);
  // The ports depend on the machine running the test, so just the start of the reply is fixed.
  EXPECT_TRUE(ports.body.starts_with(R"({"ok":true,"ports":[)")) << ports.body;
}

TEST_F(DeviceRoutes, RoomsLongPollReturnsAsSoonAsTheSequenceMoves) {
  // Read before the thread starts. Taken after the bump, it would already be the new number, and
  // the poll would wait for a change that never comes.
  const auto seq = devices::current_change_seq();
  std::thread bumper([] {
    std::this_thread::sleep_for(150ms);
    devices::bump_change_seq();
  });
  const auto start = platform::steady_now();
  auto r = rooms_with_live(caller, {{"wait_seq", std::to_string(seq)}}, 1);
  const auto waited = platform::steady_now() - start;
  // Joined before the checks, since destroying a thread that is still joinable ends the process.
  bumper.join();
  EXPECT_EQ(r.status, http::kStatusOk);
  auto board = json::parse(r.body);
  // Exact equality holds as long as nothing else in the process bumps the sequence during the
  // test.
  EXPECT_EQ(board["seq"], seq + 1);
  EXPECT_EQ(board["rooms"], json::array());
  // The bumper's 150 ms begin slightly before the clock is read, so the lower bound leaves 10 ms
  // of slack.
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 5s);
}

TEST_F(DeviceRoutes, RoomsAnswerAtOnceWhenNoWaitIsDue) {
  const auto seq = devices::current_change_seq();
  struct Case {
    http::ParamMap query;
    std::uint64_t live;
    // True expects the short reply without a board. A missing, outdated or unreadable wait_seq
    // gets the full board, while a current one at the connection limit gets the short form.
    bool unchanged;
  } cases[] = {
      {{}, 1, false},
      {{{"wait_seq", std::to_string(seq - 1)}}, 1, false},
      {{{"wait_seq", "x"}}, 1, false},
      // too busy to hold a connection
      {{{"wait_seq", std::to_string(seq)}}, api::kLongPollConnectionLimit, true},
  };
  for (const auto& c : cases) {
    const auto start = platform::steady_now();
    auto r = rooms_with_live(caller, c.query, c.live);
    EXPECT_LT(platform::steady_now() - start, 2s);
    EXPECT_EQ(r.status, http::kStatusOk);
    if (c.unchanged) {
      EXPECT_EQ(r.body, R"({"ok":true,"seq":)" + std::to_string(seq) + R"(,"unchanged":true})");
    } else {
      EXPECT_TRUE(json::parse(r.body).contains("rooms")) << r.body;
    }
  }
}

TEST_F(DeviceRoutes, RoomsSaveAnswersTheBoardOrTheRefusal) {
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) "
                      "VALUES('10.0.0.1:1621@1','10.0.0.1:1621',1,'101','H',1)"));
  // This account must reappear as actor_id in the audit row below.
  caller.account = 7;
  auto refused = caller.post(api::save_rooms, "/api/rooms/save", "key=10.0.0.9%3A1621%401&floor=1F");
  EXPECT_EQ(refused.status, http::kStatusOk);
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"找不到這台節電器"})");
  // A refused save leaves no audit row. The -1 fallback keeps a null result from passing as zero.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_audit")->value_or(-1), 0);
  // The layout decodes to [["2F"]], naming the same floor the room is moved to.
  auto saved = caller.post(api::save_rooms, "/api/rooms/save",
                           "key=10.0.0.1%3A1621%401&floor=2F&layout=%5B%5B%222F%22%5D%5D");
  auto board = json::parse(saved.body);
  EXPECT_EQ(board["msg"], "房間設定已儲存");
  EXPECT_EQ(board["floors"], json::parse(R"(["2F"])"));
  EXPECT_EQ(board["rooms"][0]["floor"], "2F");
  auto audit = db.query_rows("SELECT actor_id,action,target,outcome FROM auth_audit");
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0][0].i, 7);
  EXPECT_EQ((*audit)[0][1].s, "rooms_save");
  EXPECT_EQ((*audit)[0][2].s, "房間設定");
  EXPECT_EQ((*audit)[0][3].s, "調整樓層、房號或排列順序");
}

TEST_F(DeviceRoutes, LedgerScanRunsThroughItsRoutes) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
  s.with_node(1, [](sim::NodeState& n) { n.blocks[0x19] = {0, 0, 0, 0, 4}; });
  const std::string ep = s.tcp_endpoint();
  // The key is the simulator's endpoint plus @1, and the start request below has to send the same
  // text with the @ written as %40.
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'x')", ep + "@1", ep));

  auto started = caller.post(api::start_ledger_scan, "/api/ledger/start", "device=" + ep + "%401");
  // The id is chosen by the handler, so it is taken from the reply and then used to build the
  // exact text expected.
  auto id = json::parse(started.body)["id"].get<std::int64_t>();
  EXPECT_EQ(started.body, R"({"ok":true,"id":)" + std::to_string(id) + R"(,"capacity":16384})");
  auto step = caller.post(api::step_ledger_scan, "/api/ledger/step", "id=" + std::to_string(id));
  // One step brings the count to 10 of the 16384 capacity, so the scan stays in "reading" and can
  // still be stopped.
  EXPECT_EQ(json::parse(step.body)["scans"][0]["read"], 10);
  EXPECT_EQ(json::parse(caller.get(api::read_ledger_status, "/api/ledger").body)["scans"][0]["state"], "reading");
  auto stop = caller.post(api::stop_ledger_scan, "/api/ledger/stop", "id=" + std::to_string(id));
  EXPECT_EQ(stop.body, R"({"ok":true,"msg":"已停止讀取；沒讀完的資料不會使用"})");
  // Missing, zero, non-numeric and negative ids get the same refusal from both step and stop.
  for (const char* bad : {"", "0", "abc", "-2"}) {
    EXPECT_EQ(caller.post(api::step_ledger_scan, "/api/ledger/step", std::string("id=") + bad).body,
              R"({"ok":false,"msg":"掃描編號無效"})");
    EXPECT_EQ(caller.post(api::stop_ledger_scan, "/api/ledger/stop", std::string("id=") + bad).body,
              R"({"ok":false,"msg":"掃描編號無效"})");
  }
}

}  // namespace

// ---- through the router ------------------------------------------------------------------------

namespace {

// Runs the same handlers behind a started server with a signed-in first administrator. The cookie
// is kept as a complete header line ending in CRLF, so a test can append further header lines to
// it; the server must be started before the account is set up.
class RegisterRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    start();
    const Session admin = set_up_first_admin();
    cookie = "Cookie: " + admin.cookie + "\r\n";
    csrf = admin.csrf;
  }
  std::string cookie, csrf;
};

TEST_F(RegisterRoutes, ReadsAndTheRoomsSaveAnswerThroughTheRouter) {
  {
    // The inner scope closes this connection before the first request is sent.
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) "
                         "VALUES('10.0.0.1:1621@1','10.0.0.1:1621',1,'101','H',1)"));
  }
  // Without the session cookie the list is refused; the same path succeeds with it just below.
  EXPECT_EQ(get("/api/devices").status_line, "HTTP/1.1 401 Unauthorized");
  auto list = get("/api/devices", cookie);
  EXPECT_EQ(list.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(json::parse(list.body)["devices"][0]["key"], "10.0.0.1:1621@1");
  EXPECT_EQ(get("/api/ledger", cookie).body, R"({"ok":true,"scans":[],"pending_clear":[]})");
  EXPECT_TRUE(json::parse(get("/api/devices/serial-ports", cookie).body)["ports"].is_array());

  // The long poll returns as soon as the sequence moves.
  const auto seq = devices::current_change_seq();
  std::thread bumper([] {
    std::this_thread::sleep_for(200ms);
    devices::bump_change_seq();
  });
  const auto start = platform::steady_now();
  auto polled = get("/api/rooms?wait_seq=" + std::to_string(seq), cookie);
  const auto waited = platform::steady_now() - start;
  bumper.join();
  // The thread was started before the clock was read, so 10 ms of its 200 ms sleep are allowed
  // for.
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 10s);
  auto board = json::parse(polled.body);
  EXPECT_EQ(board["seq"], seq + 1);
  EXPECT_EQ(board["rooms"][0]["key"], "10.0.0.1:1621@1");

  // The post carries the CSRF token as a header next to the cookie. No layout is sent here, and
  // the floor is still saved.
  auto saved = post("/api/rooms/save", "key=10.0.0.1%3A1621%401&floor=3F",
                    cookie + "X-CSRF-Token: " + csrf + "\r\n");
  EXPECT_EQ(saved.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(json::parse(saved.body)["rooms"][0]["floor"], "3F");
  auto db = schema::open_db(temp.path());
  // The router's rows have the request path as target, which the LIKE finds. The handler's own row
  // has a Chinese target without "rooms" in it, so it is matched by action instead. Ordering by id
  // shows the sequence: started, saved, result.
  auto rows = db->query_rows("SELECT action||' '||target||' '||outcome FROM auth_audit WHERE target LIKE '%rooms%' "
                             "OR action='rooms_save' ORDER BY id");
  // Read right after the reply arrives, so the result row has to be stored by then. Stopping here
  // on a wrong count also keeps the indexing below in range.
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0][0].s, "request /api/rooms/save started");
  EXPECT_EQ((*rows)[1][0].s, "rooms_save 房間設定 調整樓層、房號或排列順序");
  EXPECT_EQ((*rows)[2][0].s, "result /api/rooms/save ok");
}

}  // namespace
