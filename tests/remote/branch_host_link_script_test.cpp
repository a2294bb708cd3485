// The branch host's link against a scripted head office: each answer to the upgrade and the
// hello ends the run with its own message; the heartbeat measures the round trip and a missing
// pong drops the link.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "branch/link_messages.h"
#include "branch/websocket.h"
#include "remote/branch_host.h"
#include "remote/branch_host_link.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Accepts one link; the script gets the socket after the upgrade head has been read.
class ScriptedHeadOffice {
 public:
  using Script = std::function<void(int fd, const std::string& key)>;
  // The socket listens before the thread starts and before the constructor returns, so state() has
  // its port and a host can connect at once, even if accept has not been reached yet.
  explicit ScriptedHeadOffice(Script script) {
    fd_ = testing_support::listen_on_loopback(port_, 4);
    thread_ = std::thread([this, script] {
      const int c = ::accept(fd_, nullptr, nullptr);
      // Reached when the destructor shuts the listening socket down before any host has connected.
      if (c < 0) return;
      std::string head;
      char b[4096];
      // Whatever a read brings after the blank line stays in head and does not reach the script,
      // so this counts on the host sending no frame before it has the 101. A host that hangs up
      // early leaves a partial head, and the script still runs.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        head.append(b, static_cast<std::size_t>(n));
      }
      script(c, branch::find_header(head, "Sec-WebSocket-Key").value_or(""));
      ::close(c);
    });
  }
  // The shutdown wakes an accept that is still waiting, and the descriptor is closed after the
  // join so the thread never works on a closed one. An accepted link is not touched by this: the
  // join waits until the script returns by itself.
  ~ScriptedHeadOffice() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  remote::HostState state() const {
    return remote::HostState{"http://127.0.0.1:" + std::to_string(port_), std::string(64, 't'), 1, "n", 1};
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Without MSG_NOSIGNAL, writing to a host that has already hung up would raise SIGPIPE and end the
// test process. The result is dropped because the tests judge the host's side of the link.
void send_text(int fd, std::string_view text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Gives the complete answer the host accepts: the 101, both upgrade headers and the accept value
// worked out from the host's own key.
void upgrade(int fd, const std::string& key) {
  send_text(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                    branch::websocket_accept_key(key) + "\r\n\r\n");
}

// The next whole frame from the branch host, or none when the link ends.
std::optional<branch::Frame> next_frame(int fd, std::string& buffer) {
  branch::PartialMessage partial;  // the host writes every message as one frame
  for (;;) {
    // There are three outcomes: no value for input that cannot be read, a frame, or a sign that
    // more bytes are needed. The buffer belongs to the caller, so bytes of a following frame that
    // arrived in the same read are kept for the next call.
    auto f = branch::read_websocket_frame(buffer, branch::FrameFrom::client, partial);
    if (!f) return std::nullopt;
    if (auto* frame = std::get_if<branch::Frame>(&*f)) return *frame;
    char b[4096];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(b, static_cast<std::size_t>(n));
  }
}

// The prefix matters as much as the text: the same words as a retry and as a refusal must not
// compare equal.
std::string message_of(const remote::LinkEnd& end) {
  if (auto* r = std::get_if<remote::LinkRetry>(&end)) return "retry: " + r->message;
  if (auto* r = std::get_if<remote::LinkRefused>(&end)) return "refused: " + r->message;
  return "stopped";
}

TEST(BranchHostLinkScript, EachAnswerEndsTheRunWithItsMessage) {
  struct Case {
    ScriptedHeadOffice::Script script;
    std::string end;
  };
  // Reading the hello before answering is needed: the socket is closed as soon as the script
  // returns, and closing with the hello unread would reset the link and could lose the frame. The
  // frame is captured by value because the returned script outlives this call.
  auto after_hello = [](std::string frame) {
    return [frame](int fd, const std::string& key) {
      upgrade(fd, key);
      std::string buffer;
      (void)next_frame(fd, buffer);
      send_text(fd, frame);
    };
  };
  // The cases fix which answers may be tried again and which are final: a 503, an odd status, a
  // broken upgrade, silence, unreadable text and a close are retries, while a 404 and a reject are
  // refusals. A reject without a reason gets a standard text.
  const std::vector<Case> cases = {
      {[](int fd, const std::string&) { send_text(fd, "HTTP/1.1 503 Busy\r\n\r\n"); }, "retry: 總公司的分店連線已滿"},
      {[](int fd, const std::string&) { send_text(fd, "HTTP/1.1 404 Not Found\r\n\r\n"); },
       "refused: 總公司沒有開啟分店連線（或網址不是總公司）"},
      {[](int fd, const std::string&) { send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); }, "retry: 總公司回應異常（200）"},
      {[](int fd, const std::string&) { send_text(fd, "HTTP/1.1 101 Switching\r\nSec-WebSocket-Accept: x\r\n\r\n"); },
       "retry: 總公司的回應不正確（中間可能有其他設備改寫連線）"},
      // The right accept key alone is no upgrade.
      {[](int fd, const std::string& key) {
         send_text(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " +
                           branch::websocket_accept_key(key) + "\r\n\r\n");
       },
       "retry: 總公司的回應不正確（中間可能有其他設備改寫連線）"},
      {[](int, const std::string&) {}, "retry: 總公司沒有回應（TLS 或網路問題）"},
      {after_hello(branch::encode_websocket_frame(branch::kOpText, R"({"t":"reject","reason":"版本不合"})")),
       "refused: 版本不合"},
      {after_hello(branch::encode_websocket_frame(branch::kOpText, R"({"t":"reject"})")), "refused: 總公司拒絕連線"},
      {after_hello(branch::encode_websocket_frame(branch::kOpText, "not json")), "retry: 總公司的回應無法辨識"},
      {after_hello(branch::encode_websocket_frame(branch::kOpClose, branch::close_payload(1000))),
       "retry: 總公司關閉了連線"},
  };
  testing_support::TempDb temp;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new head office for each case, because one accepts a single link. Its destructor joins the
    // script's thread before the next case begins.
    ScriptedHeadOffice hq(cases[i].script);
    EXPECT_EQ(message_of(remote::run_branch_host_link(hq.state(), temp.path())), cases[i].end) << i;
  }
}

TEST(BranchHostLinkScript, AHelloWithoutWelcomeGivesUpAfterTenSeconds) {
  testing_support::TempDb temp;
  ScriptedHeadOffice hq([](int fd, const std::string& key) {
    upgrade(fd, key);
    std::string buffer;
    auto hello = next_frame(fd, buffer);
    // A failed ASSERT here leaves the script and not the test; the socket then closes and the run
    // ends with a different message, which the test body reports.
    ASSERT_TRUE(hello);
    const auto message = branch::read_message(hello->payload);
    EXPECT_EQ(branch::text_member(message, "t"), "hello");
    EXPECT_EQ(branch::integer_member(message, "proto"), 1u);
    (void)next_frame(fd, buffer);  // until the branch host hangs up
  });
  // Taken before the link is opened, so the handshake counts too. The check is a lower bound,
  // which a slow machine cannot break.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(message_of(remote::run_branch_host_link(hq.state(), temp.path())), "retry: 總公司沒有回應招呼");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
}

TEST(BranchHostLinkScript, APongGivesTheRoundTripAndAMissingOneDropsTheLink) {
  testing_support::TempDb temp;
  std::promise<std::chrono::steady_clock::duration> first_ping;
  ScriptedHeadOffice hq([&](int fd, const std::string& key) {
    upgrade(fd, key);
    std::string buffer;
    (void)next_frame(fd, buffer);
    // Noted before the welcome is sent, so the measured time cannot come out shorter than the
    // host's own wait. The check below allows one second less than the 15 the welcome asks for.
    const auto welcomed = std::chrono::steady_clock::now();
    send_text(fd, branch::encode_websocket_frame(branch::kOpText, R"({"t":"welcome","heartbeat_secs":15})"));
    auto ping = next_frame(fd, buffer);
    // Set before the ping is checked, so the test body waiting on this future goes on even when
    // the link ended without a ping.
    first_ping.set_value(std::chrono::steady_clock::now() - welcomed);
    if (!ping) return;
    EXPECT_EQ(ping->opcode, branch::kOpPing);
    EXPECT_EQ(ping->payload, "hb");
    // Answers with the ping's own payload, as the protocol asks of a pong.
    send_text(fd, branch::encode_websocket_frame(branch::kOpPong, ping->payload));
    while (next_frame(fd, buffer)) {
    }  // the next ping stays unanswered
  });
  auto run = std::async(std::launch::async, [&] { return remote::run_branch_host_link(hq.state(), temp.path()); });
  const auto wait = first_ping.get_future().get();
  EXPECT_GE(wait, 14s);
  // The host's thread records the round trip some time after the pong was sent, so the status is
  // polled. The limit turns a missing measurement into a failed check rather than a hang.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!remote::link_status().rtt_ms && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(remote::link_status().rtt_ms.has_value());
  // The link is still up at this point: the next ping is about 15 seconds away, and its missing
  // pong takes another 10 to end the run.
  EXPECT_EQ(remote::link_status().phase, "connected");
  EXPECT_EQ(message_of(run.get()), "retry: 總公司 10 秒沒有回應心跳");
}

// The welcome names no heartbeat here, so the host's default interval applies. With the pong sent
// 5 seconds after the welcome, a ping on the old schedule would come at 15 seconds, 10 after the
// pong, and fail the check; a restarted wait puts it at 20 or later.
TEST(BranchHostLinkScript, AnUnsolicitedPongPutsOffThePingAndMeasuresNothing) {
  testing_support::TempDb temp;
  std::promise<std::chrono::steady_clock::duration> ping_after_pong;
  std::promise<bool> measured;
  ScriptedHeadOffice hq([&](int fd, const std::string& key) {
    upgrade(fd, key);
    std::string buffer;
    (void)next_frame(fd, buffer);
    send_text(fd, branch::encode_websocket_frame(branch::kOpText, R"({"t":"welcome"})"));
    std::this_thread::sleep_for(5s);  // a third of the way to the first ping
    const auto ponged = std::chrono::steady_clock::now();
    send_text(fd, branch::encode_websocket_frame(branch::kOpPong, "x"));
    auto ping = next_frame(fd, buffer);
    ping_after_pong.set_value(std::chrono::steady_clock::now() - ponged);
    // Read before the close goes out, while the link is still up. The status is shared by the
    // whole process, so a round trip left over from an earlier test would show here as well.
    measured.set_value(remote::link_status().rtt_ms.has_value());
    // The two bytes are the close status in network order: 0x03e8 is 1000, normal closure.
    send_text(fd, branch::encode_websocket_frame(branch::kOpClose, std::string("\x03\xe8")));
  });
  auto run = std::async(std::launch::async, [&] { return remote::run_branch_host_link(hq.state(), temp.path()); });
  EXPECT_GE(ping_after_pong.get_future().get(), 15s);
  EXPECT_FALSE(measured.get_future().get());
  EXPECT_EQ(message_of(run.get()), "retry: 總公司關閉了連線");
}

TEST(BranchHostLinkScript, UnpairingClosesWithNormalClosure) {
  testing_support::TempDb temp;
  std::promise<std::string> close_payload;
  ScriptedHeadOffice hq([&](int fd, const std::string& key) {
    upgrade(fd, key);
    std::string buffer;
    (void)next_frame(fd, buffer);
    send_text(fd, branch::encode_websocket_frame(branch::kOpText, R"({"t":"welcome"})"));
    // Other frames, such as a heartbeat ping, are passed over until the close arrives.
    while (auto f = next_frame(fd, buffer)) {
      if (f->opcode == branch::kOpClose) {
        close_payload.set_value(f->payload);
        return;
      }
    }
    // The promise is fulfilled on this path too, so a link that ends without a close frame fails
    // the comparison instead of leaving get() waiting.
    close_payload.set_value("<none>");
  });
  // The flag is shared by the whole process, and one left set would stop the run before it has
  // linked.
  remote::link_stop_flag().store(false);
  auto run = std::async(std::launch::async, [&] { return remote::run_branch_host_link(hq.state(), temp.path()); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The stop has to meet an established link, as this test is about the close frame sent after the
  // welcome.
  while (remote::link_status().phase != "connected" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  remote::link_stop_flag().store(true);
  EXPECT_EQ(message_of(run.get()), "stopped");
  EXPECT_EQ(close_payload.get_future().get(), std::string("\x03\xe8"));
  // Cleared again for the tests that follow in this process.
  remote::link_stop_flag().store(false);
}

}  // namespace
