/*
 * Checks how a sending stream adds a Strict-Transport-Security line to the first HTTP/1.1 response
 * head it carries, and how the send loop handles partial, interrupted and failed sends. A fake
 * socket replays scripted results and gathers the bytes it took, which are compared with the
 * expected wire text. The last test uses a real socket pair to check that the stream closes its
 * descriptor.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "support/http_client.h"
#include "http/answers.h"
#include "net/streams.h"

namespace {

// A fake socket: records what each send took and replays scripted results.
struct FakeSocket {
  std::string wire;
  std::deque<long> script;  // >0: take at most that many bytes, 0: take none, <0: fail with -errno
  // The lambda keeps a pointer to this object, so the FakeSocket must outlive any stream built on
  // its sender.
  net::SendSome sender() {
    return [this](std::string_view b) -> std::expected<std::size_t, base::IoError> {
      // Once the script has run out, a send takes the whole buffer.
      long step = static_cast<long>(b.size());
      if (!script.empty()) {
        step = script.front();
        script.pop_front();
      }
      if (step < 0) return std::unexpected(base::os_error(static_cast<int>(-step)));
      const std::size_t n = std::min<std::size_t>(b.size(), static_cast<std::size_t>(step));
      wire.append(b.substr(0, n));
      return n;
    };
  }
};

TEST(RemotePortStream, HstsLineGoesRightAfterTheFirstStatusLine) {
  FakeSocket sock;
  net::RemotePortStream stream("tunnel.example.com", sock.sender());
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  auto n = stream.write(head);
  ASSERT_TRUE(n);
  // The count covers the caller's bytes without the inserted line, so a caller can compare it with
  // its own length.
  EXPECT_EQ(*n, head.size());
  EXPECT_TRUE(stream.status_line_seen());
  ASSERT_TRUE(net::write_with_hsts(stream, "body"));
  ASSERT_TRUE(net::write_with_hsts(stream, "HTTP/1.1 200 OK\r\nX: y\r\n\r\n"));
  EXPECT_EQ(sock.wire,
            "HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=31536000\r\nContent-Length: 4\r\n\r\nbody"
            "HTTP/1.1 200 OK\r\nX: y\r\n\r\n");
}

TEST(RemotePortStream, BuffersThatAreNotAResponseHeadPassUnchanged) {
  // In turn: too short, no line end yet, HTTP/1.0, and a leading space.
  for (const std::string& first : {std::string("H"), std::string("HTTP/1.1 200 OK"), std::string("HTTP/1.0 200 OK\r\n"),
                                   std::string(" HTTP/1.1 200 OK\r\n")}) {
    FakeSocket sock;
    net::RemotePortStream stream(std::nullopt, sock.sender());
    ASSERT_TRUE(net::write_with_hsts(stream, first));
    EXPECT_EQ(sock.wire, first);
    EXPECT_FALSE(stream.status_line_seen()) << first;
    // A later head is still examined.
    ASSERT_TRUE(net::write_with_hsts(stream, "HTTP/1.1 404 Not Found\r\n\r\n"));
    EXPECT_EQ(sock.wire, first + "HTTP/1.1 404 Not Found\r\n" + std::string(net::kHstsLine) + "\r\n");
  }
}

TEST(RemotePortStream, ResponseWriterThroughTheStreamCarriesTheHeader) {
  FakeSocket sock;
  net::RemotePortStream stream(std::nullopt, sock.sender());
  ASSERT_TRUE(http::write_response([&](std::string_view b) { return stream.write_all(b); }, "200 OK", "text/plain", "x"));
  EXPECT_EQ(sock.wire.rfind("HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=31536000\r\nContent-Type: text/plain\r\n", 0),
            0u);
  EXPECT_EQ(sock.wire.back(), 'x');
}

TEST(SendAll, PartialAndInterruptedSendsAreRepeatedAndAZeroSendFails) {
  FakeSocket sock;
  // Takes "abc", is interrupted, takes "de", then allows 100, which the fake caps at the 5 bytes
  // left.
  sock.script = {3, -EINTR, 2, 100};
  ASSERT_TRUE(net::send_all(sock.sender(), "abcdefghij"));
  EXPECT_EQ(sock.wire, "abcdefghij");

  FakeSocket zero;
  zero.script = {2, 0};
  auto st = net::send_all(zero.sender(), "abcdef");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "failed to write whole buffer");

  FakeSocket broken;
  broken.script = {-EPIPE};
  auto e = net::send_all(broken.sender(), "abc");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, EPIPE);
  // An empty buffer succeeds, although a send of it would take 0 bytes, the result that fails
  // above.
  EXPECT_TRUE(net::send_all(broken.sender(), ""));

  // A failure after the status line keeps the flag set and reports the error.
  FakeSocket mid;
  // 17 is the length of the status line with its line end, so the failure hits the very next send.
  mid.script = {17, -EPIPE};
  net::RemotePortStream stream(std::nullopt, mid.sender());
  EXPECT_FALSE(stream.write("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_TRUE(stream.status_line_seen());
}

TEST(RemotePortStream, DroppingTheStreamClosesItsSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    // The stream owns pair[0]. Leaving the inner scope closes it, which lets the read below reach
    // its end; pair[1] stays with the test.
    net::RemotePortStream stream("h", pair[0]);
    EXPECT_EQ(stream.remote_host(), std::optional<std::string>("h"));
    ASSERT_TRUE(stream.write_all("HTTP/1.1 200 OK\r\n\r\n"));
  }
  EXPECT_EQ(testing_support::read_until_close(pair[1], std::chrono::seconds(2)),
            "HTTP/1.1 200 OK\r\nStrict-Transport-Security: max-age=31536000\r\n\r\n");
  close(pair[1]);
}

}  // namespace
