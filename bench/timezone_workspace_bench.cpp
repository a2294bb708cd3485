// The time-zone workspace through the real server on loopback, signed in with `access`: 10,000
// people choosing among 63 zones. GET /api/timezones/workspace, and POST /api/timezones/edit of
// one document as a preview (the token hashes every person's zone choice on both).
//
//   build/release/timezone_workspace_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "auth/sessions.h"
#include "base/json.h"
#include "base/net_address.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace {

constexpr int kPeople = 10000;
constexpr int kZones = 63;

struct Server {
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::string cookie;
  std::string csrf;
  std::string edit_body;
};

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) give_up(what);
}

auth::SessionLogin fill(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db) give_up(db.error().display());
  check(db->exec("BEGIN").has_value(), "begin");
  for (int z = 1; z <= kZones; ++z) {
    // Every fourth zone continues in the next one, so some chains join into documents.
    const int link = z % 4 == 1 && z < kZones ? z + 1 : 127;
    check(db->run("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(?1,?2,0,?3,0,?4)", z,
                  fmt::format("時段{}", z), link,
                  fmt::format("0,0,{0},{1},{0},{1},{0},{1},{0},{1},{0},{1},0,0", 300 + z, 900 + z))
              .has_value(),
          "zone");
  }
  for (int u = 1; u <= kPeople; ++u) {
    check(db->run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, fmt::format("員工{}", u)).has_value(), "user");
    check(db->run("INSERT INTO user_access(user_no,mode,zone,group_id,zone2) VALUES(?1,1,?2,1,?3)", u, 1 + u % kZones,
                  (u * 7) % 64)
              .has_value(),
          "access");
  }
  check(db->run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('door','x','viewer')").has_value(), "account");
  const std::int64_t account = db->last_insert_rowid();
  check(db->run("INSERT INTO auth_groups(name) VALUES('access')").has_value(), "group");
  const std::int64_t group = db->last_insert_rowid();
  check(db->run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account, group).has_value(), "member");
  check(db->run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,'access')", group).has_value(),
        "permission");
  check(db->exec("COMMIT").has_value(), "commit");
  auto login = auth::create_local_session(*db, account, "door", "viewer");
  if (!login) give_up(login.error());
  return *login;
}

std::filesystem::path bench_dir;

void remove_bench_dir() {
  std::error_code ec;
  std::filesystem::remove_all(bench_dir, ec);
}

// One request on its own connection; the status line and the body.
std::pair<std::string, std::string> send_request(std::uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  return {raw.substr(0, raw.find("\r\n")), head_end == std::string::npos ? std::string() : raw.substr(head_end + 4)};
}

std::string workspace_request(const Server& s) {
  return fmt::format("GET /api/timezones/workspace HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n\r\n", s.port, s.cookie);
}

std::string edit_request(const Server& s) {
  return fmt::format(
      "POST /api/timezones/edit HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nOrigin: http://127.0.0.1:{0}\r\nCookie: {1}\r\n"
      "X-CSRF-Token: {2}\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: {3}\r\n\r\n{4}",
      s.port, s.cookie, s.csrf, s.edit_body.size(), s.edit_body);
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) out += ch;
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Server& server() {
  static Server s = [] {
    signal(SIGPIPE, SIG_IGN);
    Server s;
    s.dir = std::filesystem::temp_directory_path() / fmt::format("orvi_bench_timezones_{}", ::getpid());
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir);
    bench_dir = s.dir;
    std::atexit(remove_bench_dir);
    const std::string db_path = (s.dir / "agent.sqlite").string();
    const auth::SessionLogin login = fill(db_path);
    s.cookie = login.cookie.substr(0, login.cookie.find(';'));
    s.csrf = login.principal.csrf;
    auto listener = server::find_port_listener_on("127.0.0.1", 0);
    if (!listener) give_up(listener.error().message);
    s.port = base::local_address(listener->fd)->port;
    std::thread([l = *listener, db_path] { server::accept_http(l, db_path, server::listener_generation().load()); })
        .detach();
    auto [status, body] = send_request(s.port, workspace_request(s));
    auto workspace = base::json::parse(body);
    if (status != "HTTP/1.1 200 OK" || !workspace || !workspace->find("token")) give_up("workspace: " + status + " " + body);
    const std::string payload =
        R"({"op":"save","preview":true,"token":")" + workspace->find("token")->text +
        R"(","doc":{"root":7,"name":"早班","holiday_pass":false,"level":0,"end":127,"days":[[],[{"start":420,"end":900}],)"
        R"([{"start":420,"end":900}],[],[],[],[]]}})";
    s.edit_body = "payload=" + form_encode(payload);
    return s;
  }();
  return s;
}

void run(benchmark::State& state, const std::string& request) {
  const Server& s = server();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [status, body] = send_request(s.port, request);
    if (status != "HTTP/1.1 200 OK" || body.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError(("answer: " + status + " " + body.substr(0, 200)).c_str());
      break;
    }
    bytes = body.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_TimezoneWorkspace(benchmark::State& state) { run(state, workspace_request(server())); }
void BM_TimezoneEditPreview(benchmark::State& state) { run(state, edit_request(server())); }

BENCHMARK(BM_TimezoneWorkspace)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimezoneEditPreview)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
