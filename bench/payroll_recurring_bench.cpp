// GET /api/payroll/recurring through the real server on loopback, signed in with `payroll`:
// 5,000 recurring items of 1,000 people, one request per connection.
//
//   build/release/payroll_recurring_bench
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
#include "base/net_address.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace {

constexpr int kPeople = 1000;
constexpr int kItemsPerPerson = 5;

struct Server {
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::string request;
};

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) give_up(what);
}

std::string fill(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db) give_up(db.error().display());
  const char* kinds[] = {"allowance", "meal", "deduction", "allowance", "allowance"};
  const char* labels[] = {"職務加給", "伙食津貼", "福利金", "交通津貼", "主管加給"};
  check(db->exec("BEGIN").has_value(), "begin");
  for (int u = 1; u <= kPeople; ++u) {
    check(db->run("INSERT INTO users(user_no,name) VALUES(?1,?2)", u, fmt::format("員工{}", u)).has_value(), "user");
    check(db->run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u).has_value(),
          "identity");
    const std::int64_t person = db->last_insert_rowid();
    for (int i = 0; i < kItemsPerPerson; ++i)
      check(db->run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,nhi_company_salary,"
                    "withholding_method,from_month,to_month,note,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,'',1)",
                    person, kinds[i], labels[i], 500 + 100 * i, i == 2 ? 0 : 1, i == 2 ? 0 : 1,
                    i == 2 ? "none" : "monthly_table", fmt::format("2024-{:02}", 1 + i), i == 4 ? "2026-12" : "")
                .has_value(),
            "item");
  }
  check(db->run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('pay','x','viewer')").has_value(), "account");
  const std::int64_t account = db->last_insert_rowid();
  check(db->run("INSERT INTO auth_groups(name) VALUES('payroll')").has_value(), "group");
  const std::int64_t group = db->last_insert_rowid();
  check(db->run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account, group).has_value(), "member");
  check(db->run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,'payroll')", group).has_value(),
        "permission");
  check(db->exec("COMMIT").has_value(), "commit");
  auto login = auth::create_local_session(*db, account, "pay", "viewer");
  if (!login) give_up(login.error());
  return login->cookie.substr(0, login->cookie.find(';'));
}

std::filesystem::path bench_dir;

void remove_bench_dir() {
  std::error_code ec;
  std::filesystem::remove_all(bench_dir, ec);
}

Server& server() {
  static Server s = [] {
    signal(SIGPIPE, SIG_IGN);
    Server s;
    s.dir = std::filesystem::temp_directory_path() / fmt::format("orvi_bench_recurring_{}", ::getpid());
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir);
    bench_dir = s.dir;
    std::atexit(remove_bench_dir);
    const std::string db_path = (s.dir / "agent.sqlite").string();
    const std::string cookie = fill(db_path);
    auto listener = server::find_port_listener_on("127.0.0.1", 0);
    if (!listener) give_up(listener.error().message);
    s.port = base::local_address(listener->fd)->port;
    std::thread([l = *listener, db_path] { server::accept_http(l, db_path, server::listener_generation().load()); })
        .detach();
    s.request = fmt::format("GET /api/payroll/recurring HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n\r\n", s.port,
                            cookie);
    return s;
  }();
  return s;
}

// One request on its own connection; the status line and the length of the answer.
std::pair<std::string, std::size_t> exchange(const Server& s) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(s.port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
      send(fd, s.request.data(), s.request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.request.size())) {
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return {raw.substr(0, raw.find("\r\n")), raw.size()};
}

void BM_RecurringItemsPage(benchmark::State& state) {
  const Server& s = server();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [status, size] = exchange(s);
    if (status != "HTTP/1.1 200 OK") {
      state.SkipWithError(("answer: " + status).c_str());
      break;
    }
    bytes = size;
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_RecurringItemsPage)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
