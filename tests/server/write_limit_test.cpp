// Under a file-size limit (`ulimit -f`) a write past it fails as on a full disk: the served
// program refuses the request whose record cannot be written and goes on answering, instead of
// dying of SIGXFSZ. In a child process, which carries the limit and the server it starts.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "cli/dispatcher.h"
#include "platform/registry_store.h"
#include "schema/open.h"
#include "support/http_client.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Starts `serve` on a database under a limit of half a megabyte past its size, then posts
// requests with long targets (each recorded twice in the audit log) until one is refused; prints
// that answer and the health probe's after it, and ends the process normally.
void serve_under_a_file_size_limit() {
  platform::registry::use_memory_for_tests(true);
  testing_support::TempDb temp;
  {
    auto db = schema::open_db(temp.path());
    if (!db) std::exit(2);
  }
  const rlimit limit{static_cast<rlim_t>(std::filesystem::file_size(temp.path()) + 512 * 1024), RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(3);
  const std::uint16_t port = testing_support::unused_port();
  const std::string bind = fmt::format("127.0.0.1:{}", port);
  std::thread([path = temp.path(), bind] {
    cli::Io io;
    (void)cli::run_command_line({"orvi-access", "serve", path, bind}, io);
  }).detach();
  const std::string host = "Host: " + bind + "\r\n";
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (testing_support::http_exchange("127.0.0.1", port, "GET /api/health HTTP/1.1\r\n" + host + "\r\n").status_line !=
         "HTTP/1.1 200 OK")
    if (std::chrono::steady_clock::now() > until) std::exit(4);
  const std::string form = "purpose=standalone&terms=2026-11-13&username=admin&password=correct-horse-battery&email=a%40b.c";
  const auto setup = testing_support::http_exchange(
      "127.0.0.1", port,
      "POST /api/auth/setup HTTP/1.1\r\n" + host + "Origin: http://" + bind +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
          "\r\n\r\n" + form);
  const auto cookie = setup.headers.find("set-cookie");
  if (cookie == setup.headers.end()) std::exit(5);
  std::string session = "Cookie: " + cookie->second.substr(0, cookie->second.find(';')) + "\r\n";
  const auto me = testing_support::http_exchange("127.0.0.1", port, "GET /api/auth/me HTTP/1.1\r\n" + host + session + "\r\n");
  const auto at = me.body.find("\"csrf\":\"");
  if (at == std::string::npos) std::exit(6);
  session += "X-CSRF-Token: " + me.body.substr(at + 8, me.body.find('"', at + 8) - at - 8) + "\r\n";
  testing_support::HttpReply refused;
  for (int i = 0; i < 2000 && refused.status_line.empty(); ++i) {
    const auto r = testing_support::http_exchange(
        "127.0.0.1", port,
        "POST /api/no-such-route?pad=" + std::string(6000, 'p') + " HTTP/1.1\r\n" + host + "Origin: http://" + bind +
            "\r\n" + session + "Content-Length: 0\r\n\r\n");
    if (r.status_line != "HTTP/1.1 403 Forbidden" && r.status_line != "HTTP/1.1 404 Not Found") refused = r;
  }
  const auto after = testing_support::http_exchange("127.0.0.1", port, "GET /api/health HTTP/1.1\r\n" + host + "\r\n");
  std::fprintf(stderr, "refused: %s %s\nafter: %s\n", refused.status_line.c_str(), refused.body.c_str(),
               after.status_line.c_str());
  std::fflush(stderr);
  // The server's threads still run: the process ends without waiting for them.
  std::error_code ec;
  std::filesystem::remove_all(temp.dir().path(), ec);
  std::_Exit(0);
}

TEST(WriteLimitDeathTest, WritesPastAFileSizeLimitFailAndTheServerGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(serve_under_a_file_size_limit(), ::testing::ExitedWithCode(0),
              "refused: HTTP/1.1 503 Service Unavailable \\{\"ok\":false,\"msg\":\"無法保存操作紀錄，未執行操作\"\\}\n"
              "after: HTTP/1.1 200 OK\n");
}

}  // namespace
