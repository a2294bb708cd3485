// The console as clients that nobody here wrote meet it: the strict HTTP/1.1 parser h11 and curl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_capture.h"
#include "signed_in_fixture.h"

namespace {

using namespace std::chrono_literals;

// One request through h11 (argv: host, port, method, target, then header lines "Name: value"),
// reading until the server closes, as h11 checks every byte: prints the status, the announced
// length and the body's length, or h11's complaint.
constexpr const char* kH11Exchange = R"(
import socket, sys, h11
host, port, method, target = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
headers = [("Host", "%s:%d" % (host, port))] + [tuple(h.split(": ", 1)) for h in sys.argv[5:]]
c = h11.Connection(h11.CLIENT)
s = socket.create_connection((host, port), timeout=10)
s.sendall(c.send(h11.Request(method=method, target=target, headers=headers)))
s.sendall(c.send(h11.EndOfMessage()))
status, length, body = None, "", 0
try:
    while True:
        e = c.next_event()
        if e is h11.NEED_DATA:
            c.receive_data(s.recv(65536))
        elif isinstance(e, h11.Response):
            status, length = e.status_code, dict(e.headers).get(b"content-length", b"").decode()
        elif isinstance(e, h11.Data):
            body += len(e.data)
        elif isinstance(e, h11.ConnectionClosed):
            break
        elif isinstance(e, h11.EndOfMessage) and c.their_state is h11.MUST_CLOSE:
            c.receive_data(s.recv(65536))
except h11.RemoteProtocolError as x:
    print("h11:", x)
    sys.exit(0)
print(status, length, body)
)";

class RealClients : public router_test::SignedInServer {
 protected:
  // Runs `argv` to its end (at most 40 s): its standard output, "exit N" appended when it failed.
  static std::string run(const std::vector<std::string>& argv) {
    auto child = platform::start_captured_child(argv);
    if (!child) return "not started: " + child.error();
    const auto until = std::chrono::steady_clock::now() + 40s;
    for (;;) {
      auto ended = platform::poll_captured_child(*child);
      if (!ended) return "failed: " + ended.error();
      if (*ended) return child->output + (**ended == 0 ? "" : " exit " + std::to_string(**ended));
      if (std::chrono::steady_clock::now() > until) {
        platform::kill_captured_child(*child);
        return child->output + " (still running after 40 s)";
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string h11(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kH11Exchange, host, std::to_string(port), method, target};
    argv.insert(argv.end(), headers.begin(), headers.end());
    return run(argv);
  }
  // The administrator's session as header lines for h11 and curl.
  std::vector<std::string> admin_lines() const {
    return {"Cookie: " + session.cookie, "X-CSRF-Token: " + session.csrf};
  }
  std::string url(const std::string& target) const { return "http://" + authority + target; }
};

// A HEAD is answered as its GET: the same status and length, no body after the head.
TEST_F(RealClients, HeadIsAnsweredAsItsGetWithoutTheBody) {
  const std::string cookie = admin_lines()[0];
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    std::string status;
  };
  const Case cases[] = {
      {"/", {}, "200"},
      {"/api/auth/me", {cookie}, "200"},
      {"/api/auth/me", {}, "401"},
      {"/api/no-such-route", {cookie}, "404"},
  };
  for (const auto& c : cases) {
    std::istringstream get(h11("GET", c.target, c.headers));
    std::string status, length;
    std::size_t body = 0;
    get >> status >> length >> body;
    ASSERT_EQ(status, c.status) << c.target;
    EXPECT_EQ(std::to_string(body), length) << c.target;
    EXPECT_EQ(h11("HEAD", c.target, c.headers), c.status + " " + length + " 0\n") << c.target;
  }
  // curl -I on the console page.
  EXPECT_EQ(run({"curl", "-sS", "-I", "-o", "/dev/null", "-w", "%{http_code}", url("/")}), "200");
}

// A client that waits to be told to send its body is told once the head is admitted, and a head
// that is refused gets its refusal at once, without the body: curl, waiting up to 20 s for the
// word, sends a 2 MB upload at once.
TEST_F(RealClients, ExpectContinueIsAnsweredAtOnce) {
  const std::string file = temp.path() + ".upload";
  std::ofstream(file) << std::string(2 << 20, 'u');
  const auto upload = [&](const std::vector<std::string>& session_lines) {
    std::vector<std::string> argv = {"curl", "-sS", "-o", file + ".answer", "-w", "%{http_code} %{time_total}",
                                     "--expect100-timeout", "20", "-H", "Expect: 100-continue",
                                     "-H", "Origin: http://" + authority, "--data-binary", "@" + file};
    for (const auto& line : session_lines) argv.insert(argv.end(), {"-H", line});
    argv.push_back(url("/api/people/import/preview"));
    std::istringstream out(run(argv));
    std::string code;
    double took = -1;
    out >> code >> took;
    return std::pair{code, took};
  };
  struct Case {
    std::string name;
    std::vector<std::string> session;
    std::string code;
  };
  const Case cases[] = {{"signed in", admin_lines(), "200"}, {"refused on its head", {}, "401"}};
  for (const auto& c : cases) {
    const auto [code, took] = upload(c.session);
    std::ifstream answer(file + ".answer");
    EXPECT_EQ(code, c.code) << c.name << ": " << std::string(std::istreambuf_iterator<char>(answer), {});
    EXPECT_GE(took, 0) << c.name;
    EXPECT_LT(took, 5) << c.name;
  }
  std::remove(file.c_str());
  std::remove((file + ".answer").c_str());
}

}  // namespace
