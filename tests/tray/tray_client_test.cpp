// The tray's reading of the status answer, its HTTP client and where it looks for the port.
#include <gtest/gtest.h>

#include "support/nlohmann_json.h"
#include "tray/client.h"
#include "tray_fakes.h"

namespace {

using testing_support::tray_status_json;
using tray_test::FakeWorld;

// One well-formed answer is read first to pin the values, then a table of bodies, most of them
// differing from a readable one in a single member, checks only whether a reading comes back.
TEST(TrayStatusReading, StrictTypesDefaultsAndDuplicates) {
  const std::string good = tray_status_json(2, 1, 4, 0);
  auto status = tray::read_status(good);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->version, "1.4.0");
  EXPECT_EQ(status->counts, (tray::Counts{2, 1, 4, 0, 0}));
  EXPECT_EQ(status->hw_code, "AB12-CD34");
  EXPECT_EQ(status->share.reason, "尚未開啟");

  struct Case {
    const char* name;
    std::string body;
    bool readable;
  };
  // Spliced into rows that test some other member, so a refusal there cannot come from the counts.
  // It leaves out "held", so the readable rows built on it also depend on that member being
  // optional.
  const std::string counts = R"("counts":{"online":1,"offline":0,"todos":0,"paused":0})";
  // Absent and null are different things here: a body without "update" reads, one with
  // "update":null does not. Counts must be written as plain integers, so 1e2 is refused although
  // it equals 100. The upper limit is that of a signed 64-bit number: 9223372036854775807 reads,
  // one more does not.
  const std::vector<Case> cases = {
      {"update null", R"({"version":"1","update":null,)" + counts + "}", false},
      {"update absent", R"({"version":"1",)" + counts + "}", true},
      {"held absent reads 0", R"({"version":"1",)" + counts + "}", true},
      {"paused absent", R"({"version":"1","counts":{"online":1,"offline":0,"todos":0}})", false},
      {"todos fraction", R"({"version":"1","counts":{"online":1,"offline":0,"todos":1.5,"paused":0}})", false},
      {"todos exponent", R"({"version":"1","counts":{"online":1,"offline":0,"todos":1e2,"paused":0}})", false},
      {"duplicate member", R"({"version":"1","version":"2",)" + counts + "}", false},
      {"duplicate inside counts",
       R"({"version":"1","counts":{"online":1,"online":2,"offline":0,"todos":0,"paused":0}})", false},
      {"2^63", R"({"version":"1","counts":{"online":9223372036854775808,"offline":0,"todos":0,"paused":0}})", false},
      {"2^63-1 and negative",
       R"({"version":"1","counts":{"online":9223372036854775807,"offline":-2,"todos":0,"paused":0}})", true},
      {"version missing", "{" + counts + "}", false},
      {"version a number", R"({"version":1,)" + counts + "}", false},
      {"share url null", R"({"version":"1","share":{"url":null},)" + counts + "}", false},
      {"share absent", R"({"version":"1",)" + counts + "}", true},
      {"hw_code a number", R"({"version":"1","hw_code":5,)" + counts + "}", false},
      {"held null", R"({"version":"1","counts":{"online":1,"offline":0,"todos":0,"paused":0,"held":null}})", false},
      {"not an object", "[1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::read_status(c.body).has_value(), c.readable) << c.name;
  // Picks the "2^63-1 and negative" row by position, so a row added or removed above it means
  // changing this index. The negative count comes through as -2, not clamped to 0.
  EXPECT_EQ(tray::read_status(cases[9].body)->counts.offline, -2);
}

TEST(TrayHttpClient, RequestsAndEveryFailureText) {
  FakeWorld world;
  auto shell = world.shell();
  // Only the port is given, so the token stays empty and the first two requests must carry no
  // token header.
  const tray::ServiceAddress address{world.server.port()};

  world.server.set_json("/api/tray/status", tray_status_json(1, 0, 0, 0));
  ASSERT_TRUE(tray::fetch_status(shell, address));
  // This path has no reply set in this test, so the call is expected to fail with a text. The
  // server still records the request, which is what the comparison below needs.
  ASSERT_TRUE(tray::tray_http_request(shell, address, "POST", "/api/tray/prepare-close").error().size());
  auto requests = world.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string host = tray::address_text(address);
  // Whole requests are compared, so header order and line ends count too. The GET has neither
  // Origin nor Content-Length; the POST below has both.
  EXPECT_EQ(requests[0], "GET /api/tray/status HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /api/tray/prepare-close HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  // With the token of the service's run, every call carries it.
  const tray::ServiceAddress proven{world.server.port(), "5eed"};
  ASSERT_TRUE(tray::fetch_status(shell, proven));
  (void)tray::tray_http_request(shell, proven, "POST", "/api/tray/prepare-close");
  requests = world.server.requests();
  // The server's record keeps growing and is not emptied by reading it: the two earlier requests
  // are still at 0 and 1, the two with the token at 2 and 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2], "GET /api/tray/status HTTP/1.1\r\nHost: " + host +
                             "\r\nx-orvi-tray-token: 5eed\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[3], "POST /api/tray/prepare-close HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                             "\r\nContent-Length: 0\r\nx-orvi-tray-token: 5eed\r\nConnection: close\r\n\r\n");

  struct Case {
    const char* name;
    std::string reply;
    std::string_view error;
  };
  // The status line is judged before the body: an HTTP/1.0 200 with a valid {} still gives
  // kNotNow, and the msg sent with the 403 is not passed on. Under an HTTP/1.1 200, bytes that are
  // not UTF-8 give kReadFailed, while a missing header end or a body that is not JSON gives
  // kBadAnswer.
  const std::vector<Case> cases = {
      {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\n\r\n{}", tray::kNotNow},
      {"503", "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n{\"ok\":false}", tray::kNotNow},
      {"403 refusal", "HTTP/1.1 403 Forbidden\r\n\r\n{\"ok\":false,\"msg\":\"此狀態僅限本機讀取\"}", tray::kNotNow},
      {"not UTF-8", "HTTP/1.1 200 OK\r\n\r\n{\"version\":\"\xff\"}", tray::kReadFailed},
      {"no header end", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", tray::kBadAnswer},
      {"body not JSON", "HTTP/1.1 200 OK\r\n\r\n<html>", tray::kBadAnswer},
      {"too short", "HTTP/1.1 2\r\n\r\n", tray::kNotNow},
  };
  for (const auto& c : cases) {
    world.server.set_reply("/x", c.reply);
    auto got = tray::tray_http_request(shell, address, "GET", "/x");
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
  }

  // Comes after the table because the server stays silent from here on and the rows above need its
  // replies.
  world.server.set_silent(true);
  shell.receive_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto silent = tray::tray_http_request(shell, address, "GET", "/x");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), tray::kReadFailed);
  // The bound equals the fake shell's usual 20000 ms limit, so a client that ignored the 300 ms
  // set above would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(TrayHttpClient, NoListenerIsNoAnswer) {
  tray::ServiceAddress address;
  {
    // The server lives only inside these braces. Its port number outlives it, which gives the
    // request below an address where nothing listens.
    testing_support::FakeTrayServer gone;
    address.port = gone.port();
  }
  FakeWorld world;
  auto got = tray::tray_http_request(world.shell(), address, "GET", "/api/tray/status");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), tray::kNoAnswer);
}

TEST(TrayPortDiscovery, RuntimeFileRegistryAndDefault) {
  // The same folder as the database named in the command line below; that is how the port lookup
  // gets to this file.
  const std::string runtime = "C:\\Data\\runtime.json";
  struct Case {
    const char* name;
    std::optional<std::string> runtime_text;  // none: no file
    std::optional<std::uint32_t> registry;
    std::uint16_t port;
  };
  // A runtime port outside 0 to 65535, or not a number, falls back to the registry: 70000 gives
  // 7012. Zero depends on its source: from the runtime file it is used as it stands, from the
  // registry it gives way to 7010. One bad byte discards the whole file, even with a readable 7011
  // in it.
  const std::vector<Case> cases = {
      {"runtime beats registry", R"({"port":7011})", 7010, 7011},
      {"runtime 70000", R"({"port":70000})", 7012, 7012},
      {"runtime -1", R"({"port":-1})", 7012, 7012},
      {"runtime a string", R"({"port":"7011"})", 7012, 7012},
      {"runtime 0 is used", R"({"port":0})", 7012, 0},
      {"runtime not JSON", "port=7011", 7013, 7013},
      {"runtime not UTF-8", "{\"port\":7011,\"x\":\"\xfe\"}", 7013, 7013},
      {"registry 0", std::nullopt, 0, 7010},
      {"nothing at all", std::nullopt, std::nullopt, 7010},
  };
  for (const auto& c : cases) {
    // A new world for each row, so the token file and registry value of one row cannot reach the
    // next.
    FakeWorld world;
    // Drops the runtime file the constructor put in, leaving just what the row asks for.
    world.files.clear();
    world.command_line = "\"C:\\Program Files\\Orvi Access\\bin\\orvi-access.exe\" service \"C:\\Data\\agent.sqlite\"";
    if (c.runtime_text) world.files[runtime] = *c.runtime_text;
    if (c.registry) world.registry_dwords["Port"] = *c.registry;
    auto got = tray::discover_service_port(world.shell());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->port, c.port) << c.name;
    EXPECT_EQ(got->token, "") << c.name;
    // The token beside the runtime file goes with the port, wherever the port came from.
    world.files["C:\\Data\\tray.token"] = "0123abcd\n";
    // Asked again with only the token file added: the port must stay the same, and the token comes
    // back without the file's trailing newline.
    got = tray::discover_service_port(world.shell());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->port, c.port) << c.name;
    EXPECT_EQ(got->token, "0123abcd") << c.name;
  }
}

TEST(TrayPortDiscovery, CommandLineWordsAndTheDataFolder) {
  FakeWorld world;
  world.files.clear();
  // Each source has its own port, 7020 for the registry and 7030 for the data folder, so the
  // number returned tells which one was used.
  world.registry_dwords["Port"] = 7020;
  world.files["/data/Orvi Access/runtime.json"] = R"({"port":7030})";
  // Taken once for the whole test: its functions look into the world at each call, so later
  // changes to the command line, environment and files take effect. The world must outlive it.
  auto shell = world.shell();

  // Without a database word the data folder's file is read; without that folder, an error.
  for (std::optional<std::string> line :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("x.exe service"),
        std::optional<std::string>("x.exe service agent.sqlite")}) {
    world.command_line = line;
    // Set again in each round because the clear below removes it.
    world.env["ProgramData"] = "/data";
    EXPECT_EQ(tray::discover_service_port(shell)->port, 7030);
    world.env.clear();
    // The registry still holds 7020 here, yet the lookup fails: with no folder to look in, the
    // registry port is not used on its own.
    auto missing = tray::discover_service_port(shell);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), tray::kNoServiceFound);
  }

  // A runtime file named by the command line is never replaced by the data folder's.
  world.env["ProgramData"] = "/data";
  // An ideographic space and a tab both separate words, the quotes keep the space inside the path,
  // and the word after the database is ignored.
  world.command_line = "x.exe\u3000service\t\"/srv/my data/agent.sqlite\" --more";
  // The named folder has no runtime file yet, so the answer is the registry's 7020 and not the
  // data folder's 7030.
  EXPECT_EQ(tray::discover_service_port(shell)->port, 7020);
  world.files["/srv/my data/runtime.json"] = R"({"port":7040})";
  world.files["/srv/my data/tray.token"] = "feed";
  // Now that the named file exists, its 7040 wins over the registry.
  EXPECT_EQ(tray::discover_service_port(shell)->port, 7040);
  EXPECT_EQ(tray::discover_service_port(shell)->token, "feed");
}

}  // namespace
