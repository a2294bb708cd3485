// The scripted branch host as a program, for the console's browser flows: pairs with the pairing
// text ("host/code") on the head office's tunnel port, opens the live link and keeps it alive
// until the head office closes it. Prints "paired <branch id>", "linked" and "closed" as each
// happens; exits 0 once closed, 1 when pairing or linking fails, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "base/parse.h"
#include "support/scripted_branch_host.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kKeepAliveEvery = 10s;  // well inside the head office's silence limit
constexpr auto kServedWithin = 60s;
constexpr auto kPairAgainAfter = 250ms;
constexpr std::string_view kNotFoundLine = "HTTP/1.1 404 Not Found";

std::string member(const base::json::Value& v, const char* name) {
  const base::json::Value* m = v.find(name);
  if (!m) return {};
  return m->kind == base::json::Value::Kind::String ? m->text : base::json::dump(*m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orvi-scripted-branch-host <tunnel port> <pairing text>\n";
    return 2;
  }
  const auto port = base::parse_i64(argv[1]);
  const std::string pairing = argv[2];
  const auto slash = pairing.rfind('/');
  if (!port || *port <= 0 || *port > 65535 || slash == std::string::npos) {
    std::cerr << "bad arguments\n";
    return 2;
  }
  const std::string host = pairing.substr(0, slash);
  const std::string code = pairing.substr(slash + 1);
  const auto tunnel = static_cast<std::uint16_t>(*port);

  // The head office answers "not found" until its link is served under its host name: a switch
  // just turned on takes a moment, so that answer is asked again for a while.
  testing_support::HttpReply paired = testing_support::pair_branch_host(tunnel, host, code);
  const auto give_up = std::chrono::steady_clock::now() + kServedWithin;
  while (paired.status_line == kNotFoundLine && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kPairAgainAfter);
    paired = testing_support::pair_branch_host(tunnel, host, code);
  }
  const auto answer = base::json::parse(paired.body);
  const std::string token = answer ? member(*answer, "token") : std::string();
  if (token.empty()) {
    std::cerr << "pairing refused: " << paired.status_line << " " << paired.body << "\n";
    return 1;
  }
  std::cout << "paired " << member(*answer, "branch_id") << std::endl;

  testing_support::ScriptedBranchHost link;
  if (!link.open_link(tunnel, host, token) || !link.send_hello() || !link.accept_welcome()) {
    std::cerr << "link refused: " << link.handshake().status_line << "\n";
    return 1;
  }
  std::cout << "linked" << std::endl;
  while (!link.closed_within(kKeepAliveEvery)) {
    if (!link.send_frame(branch::kOpPing, "keep")) break;
  }
  std::cout << "closed" << std::endl;
  return 0;
}
