// Moving the console to another port while it runs, through the real server: the new port
// serves, the old loop ends once woken, the runtime file and the stored port follow, and every
// refusal leaves all of it as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "db/settings.h"
#include "router_fixture.h"
#include "server/local_http.h"
#include "server/port_move.h"

namespace {

using testing_support::connect_tcp;

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, so
// comparing it with expected text fails rather than throws.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class LocalPortRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    // This state belongs to the process, not to the fixture: without the reset, a fixed address or
    // a move left by one test would carry into the next.
    server::reset_local_http_state_for_tests();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    // The console as started: its address recorded and published, a fallback notice stored.
    server::publish_runtime_info(temp.path(), listener.local);
    ASSERT_TRUE(db::upsert_app_setting(db, server::kPortSettingKey, std::to_string(port)));
    // The notice starts non-empty so that a move clearing it and a refusal leaving it can be told
    // apart.
    ASSERT_TRUE(db::upsert_app_setting(db, server::kPortNoticeKey, "原本的連接埠 9000 被其他程式佔用，啟動時已改用 7010。"));
    start();
    session = set_up_first_admin();
    ASSERT_FALSE(session.cookie.empty());
  }
  void TearDown() override {
    // The generation is raised before connecting: the connection is what wakes the loop, and a
    // loop woken first could still see its old generation and go on waiting.
    if (moved_to) {  // ends the loop the move started
      server::listener_generation().fetch_add(1);
      const int fd = connect_tcp(host, *moved_to);
      if (fd >= 0) close(fd);
    }
    RouterServer::TearDown();
  }

  // The value goes into the form as given, so the caller encodes it and can also send malformed
  // ports.
  testing_support::HttpReply save_port(const std::string& encoded_port) {
    return post("/api/local-port/save", "port=" + encoded_port,
                "Cookie: " + session.cookie + "\r\nX-CSRF-Token: " + session.csrf + "\r\n");
  }
  std::string runtime_file() const { return read_file(temp.dir().file("runtime.json")); }
  // A failed read and a missing key both give "(none)", which keeps them distinct from a setting
  // stored as an empty string.
  std::string setting(std::string_view key) {
    return db::read_app_setting(db, key).value_or(std::nullopt).value_or("(none)");
  }
  std::int64_t audit_rows(const std::string& target) {
    return db
        .query_int("SELECT COUNT(*) FROM auth_audit WHERE action='local_port_save' AND outcome='ok' AND target=?1", target)
        ->value_or(-1);
  }

  db::Db db;
  Session session;
  // Set only once a move has succeeded; TearDown uses it to find the second loop.
  std::optional<std::uint16_t> moved_to;
  server_test::FakePortTable table;
};

TEST_F(LocalPortRoutes, MoveServesTheNewPortEndsTheOldLoopAndPublishesIt) {
  // The form decodes to " 7011 ": blanks around the number are accepted and do not reach the reply
  // or the stored setting.
  const auto reply = save_port("%207011%20");
  ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
  moved_to = 7011;
  EXPECT_EQ(reply.body, fmt::format(R"({{"msg":"管理頁已改到連接埠 7011","ok":true,"port":7011,"url":"http://{}:7011/"}})",
                                    host));

  const auto served = testing_support::http_exchange(
      host, 7011, "GET / HTTP/1.1\r\nHost: " + testing_support::host_header(host, 7011) + "\r\n\r\n");
  EXPECT_EQ(served.status_line, "HTTP/1.1 200 OK");
  // The join has no time limit, so a loop that was not woken hangs the test here. The connect
  // below must come after it, since the old listener may stay open until the loop ends.
  loop.join();  // the old loop was woken by the move and has ended
  EXPECT_LT(connect_tcp(host, port), 0);

  EXPECT_EQ(runtime_file(), fmt::format(R"({{"pid":{},"port":7011,"url":"http://{}:7011/","version":"{}"}})", getpid(),
                                        host, ORVI_VERSION));
  EXPECT_FALSE(std::filesystem::exists(temp.dir().file("runtime.json.tmp")));
  EXPECT_EQ(setting(server::kPortSettingKey), "7011");
  // Empty, not "(none)": the move blanks the notice and keeps its row.
  EXPECT_EQ(setting(server::kPortNoticeKey), "");
  EXPECT_EQ(audit_rows(fmt::format("port={}->7011", port)), 1);
  EXPECT_EQ(server::local_http_state_snapshot()->port, 7011);

  // The page reads the new state.
  const auto now = testing_support::http_exchange(
      host, 7011,
      "GET /api/local-port HTTP/1.1\r\nHost: " + testing_support::host_header(host, 7011) + "\r\nCookie: " +
          session.cookie + "\r\n\r\n");
  EXPECT_EQ(now.body, fmt::format(R"({{"default_port":7010,"fixed":false,"lan_port":8443,"notice":"","ok":true,)"
                                  R"("port":7011,"url":"http://{}:7011/"}})",
                                  host));
}

TEST_F(LocalPortRoutes, RefusedMoveChangesNothing) {
  {
    std::lock_guard lk(table.m);
    table.held_by_other.insert(7011);
  }
  const std::string file_before = runtime_file();
  struct Case {
    std::string port;
    std::string msg;
  };
  // The first four are no whole number that fits a port: 70000 is above 65535, and "70a1" is not
  // cut to 70. 80 does parse and fails the lower bound, with its own message. 8443 and 7011 are in
  // range and refused for who holds them.
  const Case cases[] = {
      {"", "請輸入 1024～65535 的連接埠"},
      {"70000", "請輸入 1024～65535 的連接埠"},
      {"-7011", "請輸入 1024～65535 的連接埠"},
      {"70a1", "請輸入 1024～65535 的連接埠"},
      {"80", "連接埠需介於 1024～65535"},
      {"8443", "8443 已經是內網 HTTPS 的連接埠，兩者不能相同"},
      {"7011", "連接埠 7011 已被其他程式使用，請換一個"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const auto reply = save_port(c.port);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply.body, fmt::format(R"({{"ok":false,"msg":"{}"}})", c.msg));
  }
  EXPECT_EQ(runtime_file(), file_before);
  EXPECT_EQ(setting(server::kPortSettingKey), std::to_string(port));
  EXPECT_NE(setting(server::kPortNoticeKey), "");
  // Counted without the outcome filter of audit_rows, so a refusal recorded under another outcome
  // would fail here too.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='local_port_save'")->value_or(-1), 0);
  EXPECT_EQ(get("/").status_line, "HTTP/1.1 200 OK");  // the old port still serves
}

TEST_F(LocalPortRoutes, CurrentPortAnswersSuccessAndBindsNothing) {
  // With port 7010 this stores "+07010", the same number in a spelling no save would write, so a
  // needless rewrite shows up below.
  ASSERT_TRUE(db::upsert_app_setting(db, server::kPortSettingKey, "+0" + std::to_string(port)));
  const std::string file_before = runtime_file();
  const auto generation_before = server::listener_generation().load();
  const auto reply = save_port(std::to_string(port));
  ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
  EXPECT_EQ(reply.body, fmt::format(R"({{"msg":"管理頁已改到連接埠 {0}","ok":true,"port":{0},"url":"http://{1}:{0}/"}})",
                                    port, host));
  // A move raises the generation to retire the old loop; an equal value shows that no loop was
  // told to end.
  EXPECT_EQ(server::listener_generation().load(), generation_before);
  EXPECT_EQ(setting(server::kPortSettingKey), "+0" + std::to_string(port));  // not rewritten
  EXPECT_EQ(runtime_file(), file_before);
  // Saving the current port is still audited, with the same port on both sides of the arrow.
  EXPECT_EQ(audit_rows(fmt::format("port={0}->{0}", port)), 1);
  EXPECT_EQ(get("/").status_line, "HTTP/1.1 200 OK");
}

TEST_F(LocalPortRoutes, AddressGivenOnTheCommandLineCannotBeMoved) {
  server::LocalBindConfig config;
  // Binding with an explicit address is what marks it as fixed. The listener itself is not needed
  // and is closed at once; the mark outlives it, as the assertion below confirms.
  auto fixed = server::bind_local_listener_with(db, temp.path(), host + ":0", config);
  ASSERT_TRUE(fixed) << fixed.error().message;
  close(fixed->fd);
  ASSERT_TRUE(server::local_http_address_fixed());
  const auto reply = save_port("7011");
  EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"這次啟動時以命令列指定了位址，連接埠不能在這裡修改"})");
  EXPECT_LT(connect_tcp(host, 7011), 0);
}

}  // namespace
