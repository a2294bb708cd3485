// The whole program: `serve` started as its own process with a simulated card machine as its
// start parameter collects every event, settles a read that fails before a removal by itself,
// writes a swipe to the day's punch file, and its console reports and releases a held queue; a
// restore over the console, and a hold stored before the start, keep it from collecting until
// a person confirms.
#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "db/settings.h"
#include "event/collection_fixture.h"
#include "platform/process.h"
#include "support/file_rights.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace collection_test;
using nlohmann::json;

class Served {
 public:
  Served(const std::string& db_path, const std::string& device) : dir_(std::filesystem::path(db_path).parent_path()) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvi-access";
    std::vector<std::string> args{exe.string(), "serve", db_path};
    if (!device.empty()) args.push_back(device);  // else only the card machines already configured
    auto child = platform::start_child_process(args, nullptr);
    if (!child) throw std::runtime_error(child.error());
    child_ = *child;
  }
  ~Served() {
    platform::kill_child(child_);
    (void)platform::wait_child(child_);
  }
  // The console port, once the program has published it.
  std::uint16_t port() {
    std::uint16_t found = 0;
    eventually([&] {
      std::ifstream in(dir_ / "runtime.json");
      if (!in) return false;
      auto doc = json::parse(in, nullptr, false);
      if (doc.is_discarded() || !doc.contains("port")) return false;
      found = doc["port"].get<std::uint16_t>();
      return true;
    }, 30s);  // a sanitizer build's start on a loaded machine
    return found;
  }

 private:
  std::filesystem::path dir_;
  platform::ChildProcess child_;
};

struct Console {
  std::uint16_t port;
  std::string authority = "127.0.0.1:" + std::to_string(port);
  std::string cookie, csrf;

  testing_support::HttpReply get(const std::string& target) {
    return testing_support::http_exchange("127.0.0.1", port,
                                          "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n" + cookie + "\r\n");
  }
  testing_support::HttpReply post(const std::string& target, const std::string& body) {
    return testing_support::http_exchange(
        "127.0.0.1", port,
        "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + cookie + (csrf.empty() ? "" : "X-CSRF-Token: " + csrf + "\r\n") + "\r\n" + body);
  }
  void sign_in() {
    auto created = post("/api/auth/setup",
                        "purpose=standalone&terms=2026-11-13&username=admin&password=correct-horse-battery"
                        "&email=admin%40example.com");
    const std::string line = created.headers.at("set-cookie");
    cookie = "Cookie: " + line.substr(0, line.find(';')) + "\r\n";
    csrf = json::parse(get("/api/auth/me").body)["csrf"];
  }
};

TEST(ServeEndToEnd, CollectsEveryEventAndReleasesAHeldQueueFromTheConsole) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  for (int i = 0; i < 5; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  const std::string key = s.tcp_endpoint() + "@2";
  Served served(site.path, key);
  Console console{served.port()};
  ASSERT_NE(console.port, 0);

  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 5; }, 20s));
  ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM punches WHERE source='live'"), 5);

  console.sign_in();
  auto status = json::parse(console.get("/api/ingestion").body);
  EXPECT_EQ(status["queue_model"]["confirmed"], 5);
  EXPECT_EQ(status["transport"][0]["state"], "response");

  // The card machine refuses the next removal: collection holds it and waits for a person.
  s.set_fault_plan([](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
    if (r.code() == 0x37) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  s.queue_event(2, sim::make_event(nth_event(5)));
  ASSERT_TRUE(eventually([&] { return !json::parse(console.get("/api/ingestion").body)["queue_model"]["holds"].empty(); },
                         20s));
  auto held = json::parse(console.get("/api/ingestion").body)["queue_model"]["holds"][0];
  EXPECT_EQ(held["device"], key);
  EXPECT_EQ(held["reason"], "response_not_verified_ack");

  s.set_fault_plan({});
  auto resolved = console.post("/api/queue/resolve", "device=" + std::string(key).replace(key.find('@'), 1, "%40"));
  EXPECT_EQ(resolved.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(json::parse(resolved.body)["ok"], true) << resolved.body;
  ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }, 20s));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 6);
  expect_exactly_once(site, s, s.tcp_endpoint());
}

// Collection is paused: an event queued on the machine stays there for this long. A slow machine
// can only make a fault pass unseen, never fail a sound build.
constexpr auto kStaysPaused = 3s;

TEST(ServeEndToEnd, ARestoreOverTheConsoleStopsCollectionUntilAPersonConfirms) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  s.queue_event(2, sim::make_event(nth_event(0)));
  Served served(site.path, s.tcp_endpoint() + "@2");
  Console console{served.port()};
  ASSERT_NE(console.port, 0);
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 1; }, 20s));
  ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }));
  auto point = backup_restore::create_backup(site.db, "A", "import_before");
  ASSERT_TRUE(point) << point.error().text;

  console.sign_in();
  auto restored = console.post("/api/legacy/backups/restore", "id=" + std::to_string(*point));
  ASSERT_EQ(restored.status_line, "HTTP/1.1 200 OK") << restored.body;
  EXPECT_EQ(json::parse(restored.body)["ok"], true) << restored.body;

  s.queue_event(2, sim::make_event(nth_event(1)));
  EXPECT_FALSE(eventually([&] { return queue_length(s, 2) == 0; }, kStaysPaused));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 1);

  // The point predates the sign-in, so the session went with the replaced content.
  console.sign_in();
  auto confirmed = console.post("/api/legacy/backups/confirm-collection", "");
  EXPECT_EQ(json::parse(confirmed.body)["ok"], true) << confirmed.body;
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 2; }, 20s));
  ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }));
}

TEST(ServeEndToEnd, AHoldStoredBeforeTheStartKeepsServeFromCollecting) {
  Site site;
  ASSERT_TRUE(db::upsert_app_setting(site.db, "restore_collection_hold", "1"));
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  s.queue_event(2, sim::make_event(nth_event(0)));
  Served served(site.path, s.tcp_endpoint() + "@2");
  Console console{served.port()};
  ASSERT_NE(console.port, 0);
  EXPECT_FALSE(eventually([&] { return queue_length(s, 2) == 0; }, kStaysPaused));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 0);

  console.sign_in();
  auto confirmed = console.post("/api/legacy/backups/confirm-collection", "");
  EXPECT_EQ(json::parse(confirmed.body)["ok"], true) << confirmed.body;
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 1; }, 20s));
}

TEST(ServeEndToEnd, AReadThatFailsJustBeforeARemovalIsReadAgain) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  for (int i = 0; i < 5; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  // The second read of the oldest event is the one just before the first removal: it comes back
  // with a spoilt checksum.
  s.set_fault_plan([heads = 0](const protocol::DeviceFrame& r, std::uint64_t) mutable -> std::optional<sim::Faults> {
    if (r.code() == 0x25 && r.data.empty() && ++heads == 2) return sim::Faults{.corrupt_checksum = true};
    return std::nullopt;
  });
  Served served(site.path, s.tcp_endpoint() + "@2");
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'") == 5; },
                         60s));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  EXPECT_EQ(site.text("SELECT group_concat(state||' '||reason) FROM queue_advances WHERE state<>'confirmed'"), "")
      << "no hold, nothing abandoned";
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x37).size(), 5u);
  expect_exactly_once(site, s, s.tcp_endpoint());
}

// The service killed while its database could not be written and started again: it removes
// nothing while the file stays unwritable, and once the file can be written it repairs what the
// killed run left and collects everything, without another restart.
TEST(ServeEndToEnd, StartedOnADatabaseThatCannotBeWrittenItResumesOnceItCan) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  for (int i = 0; i < 5; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
  // What a run killed just before sending a removal leaves behind, on a site that has run before.
  ASSERT_TRUE(site.db.exec("INSERT INTO device_config_meta(id) VALUES(1)"));
  ASSERT_TRUE(site.db.exec(fmt::format(
      "INSERT INTO queue_sessions(id,device,epoch,state) VALUES(7,'{0}@2','E-killed-1','active');"
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
      "VALUES(7,99,'{0}@2','E-killed-1',0,x'7e');",
      ep)));
  testing_support::set_database_writable(site.path, false);
  std::optional<Served> served;
  testing_support::without_permission_override([&] { served.emplace(site.path, ""); });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - started > 4s; }, 10s));
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x37).empty()) << "nothing removed while the file cannot be written";
  EXPECT_EQ(site.text("SELECT state FROM queue_advances"), "prepared");
  testing_support::set_database_writable(site.path, true);
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 5 && queue_length(s, 2) == 0; },
                         60s));
  EXPECT_EQ(site.text("SELECT state||' '||reason FROM queue_advances WHERE session_id=7"), "abandoned restart_before_send");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  expect_exactly_once(site, s, ep);
}

TEST(ServeEndToEnd, ASwipeReachesTheDaysPunchFileWithinThreeSecondsInRealTime) {
  Site site;
  testing_support::TempDir out;
  const std::filesystem::path folder = out.path() / "punches";
  ASSERT_TRUE(site.db.run("INSERT INTO app_settings(key,value) VALUES('punch_export_settings_v1',?1)",
                          json{{"auto", {{"dir", folder.string()}, {"realtime", true}}}}.dump()));
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string key = s.tcp_endpoint() + "@2";
  Served served(site.path, key);
  ASSERT_NE(served.port(), 0);

  sim::SimEvent swipe = nth_event(7);
  swipe.year = 24, swipe.month = 5, swipe.day = 1, swipe.hour = 8, swipe.minute = 30, swipe.second = 15;
  s.queue_event(2, sim::make_event(swipe));
  ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM access_events") == 1; }, 20s));
  const std::filesystem::path day_file = folder / "20240501.txt";
  EXPECT_TRUE(eventually(
      [&] {
        std::ifstream in(day_file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.starts_with("20240501,083015,");
      },
      3s));
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
