// GET /api/payroll/setup through the real server on loopback, signed in with `payroll`: 1,000
// staff with 3 profile versions each, 2,000 one-off items of the month, 2,000 recurring items
// and an approved version of each of the seven official tables; one request per connection.
//
//   build/release/payroll_setup_bench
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
#include "bench_db.h"
#include "crypto/sha256.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace {

constexpr int kPeople = 1000;
constexpr int kItemsPerPerson = 2;
constexpr const char* kSourceKeys[] = {"labor_grade", "labor_share", "labor_disaster_rate", "labor_pension_grade",
                                       "health_grade", "health_share", "withholding_table"};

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
  check(db->exec("BEGIN").has_value(), "begin");
  for (int u = 1; u <= kPeople; ++u) {
    check(db->run("INSERT INTO users(user_no,name,emp_id,employment_start) VALUES(?1,?2,?3,'2023-01-01')", u,
                  fmt::format("員工{}", u), fmt::format("E{:04}", u))
              .has_value(),
          "user");
    check(db->run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u).has_value(),
          "identity");
    const std::int64_t person = db->last_insert_rowid();
    for (const char* from : {"2023-01-01", "2024-01-01", "2024-07-01"})
      check(db->run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
                    "disaster_wage,tax_residency,insured_from,created_by) "
                    "VALUES(?1,?2,?3,30300,30300,30300,30300,'resident',?2,1)",
                    u, from, 30000 + u)
                .has_value(),
            "profile");
    for (int i = 0; i < kItemsPerPerson; ++i) {
      check(db->run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,from_month,to_month,"
                    "created_by) VALUES(?1,?2,?3,?4,1,'2024-01','',1)",
                    person, i == 0 ? "allowance" : "meal", i == 0 ? "職務加給" : "伙食津貼", 1000 + i)
                .has_value(),
            "recurring item");
      check(db->run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) "
                    "VALUES('2024-09',?1,'bonus','績效獎金',?2,1)",
                    u, 2000 + i)
                .has_value(),
            "item");
    }
  }
  // Tables of a realistic size: the digest of each is checked on every read.
  const std::string payload(64 * 1024, 'x');
  for (const char* key : kSourceKeys)
    check(db->run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
                  "applicable_from,status,reviewed_by,reviewed_at) "
                  "VALUES(?1,'t','u',?2,?3,1,'2024-01-01','active',1,'2024-01-01 09:00:00')",
                  key, payload, crypto::sha256_hex(payload))
              .has_value(),
          "source");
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
    const auto folder = bench_db::fresh_folder("setup");
    s.dir = folder.dir;
    bench_dir = s.dir;
    std::atexit(remove_bench_dir);
    const std::string db_path = folder.path;
    const std::string cookie = fill(db_path);
    auto listener = server::find_port_listener_on("127.0.0.1", 0);
    if (!listener) give_up(listener.error().message);
    s.port = base::local_address(listener->fd)->port;
    std::thread([l = *listener, db_path] { server::accept_http(l, db_path, server::listener_generation().load()); })
        .detach();
    s.request = fmt::format("GET /api/payroll/setup?month=2024-09 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n\r\n", s.port,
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

void BM_PayrollMonthOverview(benchmark::State& state) {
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

BENCHMARK(BM_PayrollMonthOverview)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
