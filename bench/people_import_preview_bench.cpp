// The people import preview through the real server on loopback: a signed-in administrator posts
// a table of 10,000 (and 50,000) rows with employee numbers, cards and PINs to
// POST /api/people/import/preview, over a register of 5,000 stored people whom the first 5,000
// rows update; the rest are new people.
//
//   build/release/people_import_preview_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/net_address.h"
#include "schema/open.h"
#include "server/accept_loop.h"
#include "server/local_http.h"

namespace {

constexpr int kStored = 5000;
constexpr const char* kPassword = "bench-password-1";

struct Answer {
  std::string head;
  std::string body;
};

std::uint16_t port = 0;
std::string signed_in;  // Cookie and X-CSRF-Token lines
std::filesystem::path dir;

Answer exchange(const std::string& request) {
  Answer a;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return a;
  }
  std::string raw;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  a.head = raw.substr(0, head_end);
  if (head_end != std::string::npos) a.body = raw.substr(head_end + 4);
  return a;
}

std::string request(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& headers) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  return method + " " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
         "\r\nContent-Type: text/csv\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

bool fill(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db || !db->exec("BEGIN")) return false;
  for (int u = 1; u <= kStored; ++u) {
    if (!db->run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display,pin) VALUES(?1,?2,?3,?4,?5,?6)", u,
                 fmt::format("人員{}", u), fmt::format("E{:05}", u), 100000 + u, std::to_string(100000 + u), u))
      return false;
    if (!db->run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u)) return false;
  }
  return static_cast<bool>(db->exec("COMMIT"));
}

bool start_server() {
  dir = std::filesystem::temp_directory_path() / fmt::format("orvi-import-preview-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  const std::string db_path = (dir / "agent.sqlite").string();
  if (!fill(db_path)) return false;
  auto listener = server::find_port_listener_on("127.0.0.1", 0);
  if (!listener) return false;
  port = base::local_address(listener->fd)->port;
  std::thread([l = *listener, db_path] { server::accept_http(l, db_path, server::listener_generation().load()); }).detach();
  const Answer setup = exchange(request(
      "POST", "/api/auth/setup",
      fmt::format("purpose=standalone&terms=2026-11-13&username=admin&password={}&email=admin%40example.com", kPassword),
      {}));
  const auto at = setup.head.find("Set-Cookie: ");
  if (at == std::string::npos) return false;
  const std::string cookie = setup.head.substr(at + 12, setup.head.find(';', at) - at - 12);
  const auto me = base::json::parse(exchange("GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                             "\r\nCookie: " + cookie + "\r\n\r\n")
                                        .body);
  if (!me || !me->find("csrf")) return false;
  signed_in = "Cookie: " + cookie + "\r\nX-CSRF-Token: " + me->find("csrf")->text + "\r\n";
  return true;
}

// The stored people first (their own numbers, cards and PINs), then new people.
std::string table(int rows) {
  std::string csv = "user_no,name,emp_id,card,pin\n";
  for (int i = 1; i <= rows; ++i) {
    if (i <= kStored) csv += fmt::format("{},人員{},E{:05},{},{}\n", i, i, i, 100000 + i, i);
    else csv += fmt::format(",新人{},N{:05},{},{}\n", i, i, 200000 + i, i);
  }
  return csv;
}

void preview(benchmark::State& state) {
  static const bool started = start_server();
  if (!started) {
    state.SkipWithError("the server could not be started and signed in");
    return;
  }
  const int rows = static_cast<int>(state.range(0));
  const std::string post = request("POST", "/api/people/import/preview?mode=update&fill=keep", table(rows), signed_in);
  for (auto _ : state) {
    const Answer a = exchange(post);
    const auto doc = base::json::parse(a.body);
    const base::json::Value* total = doc ? doc->find("total") : nullptr;
    if (!total || total->as_int64() != rows) {
      state.SkipWithError(("unexpected answer: " + a.body.substr(0, 200)).c_str());
      return;
    }
  }
  state.counters["rows"] = rows;
}

BENCHMARK(preview)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  return 0;
}
