/*
 * Feeds requests to the router's request reader and checks which are parsed, which are refused
 * with an answer and which are dropped in silence. The RequestReading tests mostly call the reader
 * in-process through parse, which plays chunks from a ScriptedStream and hands back both the
 * request and the bytes written. The fixture tests send the same kinds of bytes over TCP to a
 * running server, so they call start() before they use host, port or authority. Because a refusal
 * and a silent close both yield no request, the tests tell them apart by the bytes that came back.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "router/request_reader.h"
#include "router_fixture.h"
#include "http/answers.h"

namespace {

using router_test::RouterServer;
using namespace std::string_literals;
using namespace std::chrono_literals;

// The answer to a request that was read in full but carries no session. The wire tests use it as
// proof of acceptance: a request exactly at a limit gets this 401, one byte more gets the reader's
// own refusal.
constexpr const char* kSignInFirst = R"({"ok":false,"msg":"請先登入"})";

// A stream that hands out fixed chunks and records what is written. Its descriptor is a real
// socket, so that time-outs can be set on it.
class ScriptedStream : public net::Stream {
 public:
  explicit ScriptedStream(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair_);
  }
  ~ScriptedStream() override {
    close(pair_[0]);
    close(pair_[1]);
  }
  // One call never crosses a chunk boundary, so the way a test splits its strings decides what
  // each read returns. With "abcdef" in front and n = 4, it returns "abcd" and leaves "ef" for the
  // next call. Returning 0 means end of stream, so a script that runs out looks like a client that
  // closed; an empty chunk would read the same way once.
  std::expected<std::size_t, base::IoError> read(char* buf, std::size_t n) override {
    if (chunks_.empty()) return 0;
    std::string& c = chunks_.front();
    const std::size_t take = std::min(n, c.size());
    c.copy(buf, take);
    c.erase(0, take);
    if (c.empty()) chunks_.pop_front();
    return take;
  }
  // Answers are only collected here and do not go into the socket pair, so a test reads them from
  // `written`. It reports success every time.
  base::IoStatus write_all(std::string_view bytes) override {
    written += bytes;
    return {};
  }
  int fd() const override { return pair_[0]; }
  std::string written;

 private:
  std::deque<std::string> chunks_;
  // -1 is no valid descriptor, so the destructor's close calls hit nothing else if no pair was
  // made.
  int pair_[2] = {-1, -1};
};

// Rows for the reader: the three bulk uploads and their body caps, the default for the rest.
router::RouteLimits limits_of(const api::HttpRequest& head) {
  // The comparisons use the path, which has no query, so "/api/legacy/backups/import?x=1" keeps
  // the 134217728 cap here. The real table, asked through row_limits, gives that same target
  // 65536, so the two cap tests expect different numbers on purpose.
  router::RouteLimits l;
  if (head.path == "/api/legacy/backups/import") l = {.body_cap = router::kBulkBodyCap, .raw_body = true};
  if (head.path == "/api/people/import/preview") l = {.body_cap = router::kPeopleImportBodyCap};
  if (head.path == "/api/users/batch-access") l = {.body_cap = router::kMediumBodyCap};
  return l;
}

// The reader's result has two layers, an error or an optional request, and this folds both kinds
// of "no request" into nullopt. Pass `written` to learn which it was: empty for a silent close, a
// full answer for a refusal.
std::optional<api::HttpRequest> parse(std::deque<std::string> chunks, std::string* written = nullptr) {
  ScriptedStream s(std::move(chunks));
  auto r = router::read_request(s, limits_of);
  // Copied before the result is looked at, because the failing cases are the ones whose answer the
  // callers need, and the stream is gone once this returns.
  if (written) *written = s.written;
  if (!r) return std::nullopt;
  return *r;
}

TEST(RequestReading, LinesTokensAndHeadersAreReadAsSent) {
  // The split after the request line makes the reader carry on across two reads. Header names come
  // back in lower case and blanks around a value are dropped, while the one inside "v w" stays.
  // The "-" after \x01 matters to the compiler: without it the "b" would be taken as another hex
  // digit of the escape.
  auto r = parse({"POST /api/x?a=1&b HTTP/1.1\r\n", "Host: a:1  \r\nX-Two:\tv w \r\nX-Ctl: a\x01-b\n\r\n"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/api/x?a=1&b");
  EXPECT_EQ(r->path, "/api/x");
  EXPECT_EQ(r->query, "a=1&b");
  EXPECT_EQ(r->headers.at("host"), "a:1");
  EXPECT_EQ(r->headers.at("x-two"), "v w");
  EXPECT_EQ(r->headers.at("x-ctl"), "a\x01-b") << "a lone line feed ends a line; other controls stay";

  auto after_empty_line = parse({"\r\nGET /b HTTP/1.0\r\n\r\n"});
  ASSERT_TRUE(after_empty_line) << "one empty line before the request line is skipped";
  EXPECT_EQ(after_empty_line->target, "/b");
  auto lower = parse({"get / HTTP/1.1\r\n\r\n"});
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->method, "get");
}

// A head that ends before its blank line is no request: nothing is answered or run.
TEST(RequestReading, HeadCutBeforeItsBlankLineIsNoRequest) {
  for (const std::string& head : {"GET /a HTTP/1.1\r\n"s, "POST /api/auth/logout HTTP/1.1\r\nHost: a\r\n"s}) {
    // Starts as something other than empty, so that the check below passes only if parse really
    // stored an empty answer.
    std::string written = "unset";
    EXPECT_FALSE(parse({head}, &written)) << head;
    EXPECT_EQ(written, "") << head;
  }
}

TEST(RequestReading, MalformedRequestLinesAndFieldsAreRefused) {
  struct Case {
    // Held as std::string so that a request can contain a zero byte. Such rows need the s suffix,
    // since a plain literal would be cut at the zero and test a shorter request.
    std::string request, status, body;
  };
  // The row that is only "\r\n\r\n" marks the edge of the empty-line rule: the first empty line is
  // skipped, the second is then taken as the request line and refused.
  const Case cases[] = {
      {"GET\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"POST\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET /\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET / HTTP/1.1 extra\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET  / HTTP/1.1\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET\t/ HTTP/1.1\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET / HTTP/1.1 \r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET / http/1.1\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET / HTTP/1.10\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"G(T / HTTP/1.1\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET /a\rb HTTP/1.1\r\n\r\n", "400 Bad Request", "Invalid request"},
      {"GET /a\0b HTTP/1.1\r\n\r\n"s, "400 Bad Request", "Invalid request"},
      {"GET / HTTP/9.9\r\n\r\n", "505 HTTP Version Not Supported", "HTTP version not supported"},
      {"GET / HTTP/2.0\r\n\r\n", "505 HTTP Version Not Supported", "HTTP version not supported"},
      // A Content-Length on a folded line: a proxy that unfolds it sees none.
      {"POST / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 5\r\n\r\nhello", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\nX-A: 1\r\n\tfolded\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\n\tHost: a\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\nX(y): a\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\n: a\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"GET / HTTP/1.1\r\nX-A: a\r\r\n\r\n", "400 Bad Request", "Invalid header"},
  };
  for (const auto& c : cases) {
    std::string written;
    EXPECT_FALSE(parse({c.request}, &written)) << c.request;
    EXPECT_TRUE(written.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.request << "\n" << written;
    // Matching the blank line together with the text shows that the body is exactly this message,
    // with nothing before or after it.
    EXPECT_TRUE(written.ends_with("\r\n\r\n" + c.body)) << c.request << "\n" << written;
  }
}

TEST(RequestReading, BodyIsLossyTextExceptForTheRawUploads) {
  // The literal is in two pieces because \xfe directly followed by b would be read as one longer
  // hex escape. The result is four bytes, two of which are not valid UTF-8.
  const std::string bytes = "a\xff\xfe" "b";
  const std::string head = "Content-Length: 4\r\n\r\n";
  // The body arrives in two reads, cut between the two bad bytes. Content-Length counts the 4
  // bytes as sent; in body_text each bad byte becomes the three-byte replacement character, so the
  // text is 1 + 3 + 3 + 1 = 8 bytes long.
  auto ordinary = parse({"POST /api/x HTTP/1.1\r\n" + head + bytes.substr(0, 2), bytes.substr(2)});
  ASSERT_TRUE(ordinary);
  EXPECT_EQ(ordinary->body_bytes, bytes);
  EXPECT_EQ(ordinary->body_text, "a\xef\xbf\xbd\xef\xbf\xbd" "b");
  auto raw = parse({"POST /api/legacy/backups/import HTTP/1.1\r\n" + head + bytes});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body_bytes, bytes);
  EXPECT_EQ(raw->body_text, "");
  // A GET with a body is read completely too.
  auto get = parse({"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body_text, "xyz");
  // An end of stream inside the body closes without an answer.
  ScriptedStream short_body({"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"});
  // has_value() asks the outer layer of the result, so a body that stops after 2 of its 5 bytes
  // must be an error and not merely an empty request.
  EXPECT_FALSE(router::read_request(short_body).has_value());
  EXPECT_EQ(short_body.written, "");
}

TEST(RequestReading, BodyCapsFollowTheReadersLimits) {
  struct Case {
    std::string target;
    std::uint64_t cap;
  };
  // The last row shares its beginning with the preview upload but has only the default cap: a path
  // has to match in full to get a raised one.
  const Case cases[] = {
      {"/api/legacy/backups/import", 134217728}, {"/api/legacy/backups/import?x=1", 134217728},
      {"/api/people/import/preview", 33554432},  {"/api/users/batch-access", 1048576},
      {"/api/user/save", 65536},                 {"/api/people/import", 65536},
  };
  for (const auto& c : cases) {
    const std::string head = "POST " + c.target + " HTTP/1.1\r\nContent-Length: ";
    std::string written;
    // No body byte is sent, so the 413 must come from the announced length alone. For the default
    // cap that is 65537 refused here and 65536 let through below.
    EXPECT_FALSE(parse({head + std::to_string(c.cap + 1) + "\r\n\r\n"}, &written)) << c.target;
    EXPECT_NE(written.find("413 Content Too Large"), std::string::npos) << c.target;
    // At the cap the reader waits for the body; a shorter stream ends without an answer.
    written.clear();
    EXPECT_FALSE(parse({head + std::to_string(c.cap) + "\r\n\r\n"}, &written)) << c.target;
    EXPECT_EQ(written, "") << c.target;
  }
}

// The route table's caps: a raised cap is its row's exact target's, so a query brings it down to
// the default, unless the cap is the whole family's (bulk imports, the workbench); photos have
// the default.
TEST(RequestReading, BodyCapsOfTheRouteRowsGoByTheTarget) {
  struct Case {
    std::string target;
    std::uint64_t cap;
  };
  const Case cases[] = {
      {"/api/users/batch-access", 1048576},
      {"/api/users/batch-access?x=1", 65536},
      {"/api/users/batch-access?", 65536},
      {"/api/enroll/cards/apply", 1048576},
      {"/api/enroll/cards/preview", 1048576},
      {"/api/jobs/create", 1048576},
      {"/api/apply/person", 1048576},
      {"/api/users/batch-delete", 65536},
      {"/api/users/batch-hr", 65536},
      {"/api/legacy/backups/import", 134217728},
      {"/api/legacy/backups/import?x=1", 65536},
      {"/api/legacy/folder/apply?x=1", 134217728},
      {"/api/legacy/install/preview?x=1", 134217728},
      {"/api/people/import/preview", 33554432},
      {"/api/people/import/preview?x=1", 33554432},
      {"/api/attendance/workbench/compliance?x=1", 16777216},
      {"/api/people/photo", 65536},
      {"/api/self/photo", 65536},
      {"/api/user/save", 65536},
      {"/api/no-such-route", 65536},
  };
  // No stream or server is needed, as the limits are chosen from the head alone. Both target and
  // path are filled in because some rows go by the exact target: a bare "?" after
  // /api/users/batch-access is enough to bring 1048576 down to 65536.
  for (const auto& c : cases) {
    api::HttpRequest head;
    head.method = "POST";
    head.target = c.target;
    head.path = std::string(api::path_of(c.target));
    EXPECT_EQ(router::row_limits(head).body_cap, c.cap) << c.target;
  }
}

class RequestLimits : public RouterServer {
 protected:
  // Ends the client's sending side but keeps its receiving side open, so the server sees the end
  // of the stream and can still answer. Without the shutdown, a cut-off head would just sit there
  // until the server's read time-out. A failed connection gives an empty reply.
  testing_support::HttpReply send_and_end(const std::string& request) {
    const int fd = testing_support::connect_tcp(host, port);
    if (fd < 0) return {};
    testing_support::send_bytes(fd, request);
    shutdown(fd, SHUT_WR);
    auto reply = testing_support::parse_reply(testing_support::read_until_close(fd));
    close(fd);
    return reply;
  }
};

TEST_F(RequestLimits, MalformedRequestsAreRefusedOnTheWire) {
  start();
  const std::string host = "Host: " + authority + "\r\n";
  // The limit counts the line end: "GET /" is 5 bytes, " HTTP/1.1" 9 and the line end 2, hence
  // 8192 - 16 letters. The header line below has 8 + 2 bytes around its value. The 8193-byte cases
  // put one extra letter into these same lines.
  const std::string line_8192 = "GET /" + std::string(8192 - 16, 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(line_8192.size(), 8192u);
  const std::string header_8192 = "X-Long: " + std::string(8192 - 10, 'v') + "\r\n";
  ASSERT_EQ(header_8192.size(), 8192u);
  // Header lines of 8000 bytes each: two of them plus `host` and a filler make the block total.
  const auto block = [&](std::size_t total) {
    std::string lines = host;
    int n = 0;
    while (lines.size() < total) {
      // `total` includes the host line but not the blank line that callers append. Each full line
      // is 6 + 8000 + 2 = 8008 bytes, under the line limit, so only the block limit can refuse it.
      // What is left must hold at least a name and a line end; otherwise the unsigned subtraction
      // wraps, the line gets too long and the size check below fails.
      const std::size_t left = total - lines.size();
      const std::string name = "X-F" + std::to_string(n++) + ": ";
      const std::size_t fill = std::min<std::size_t>(8000, left - name.size() - 2);
      lines += name + std::string(fill, 'f') + "\r\n";
    }
    EXPECT_EQ(lines.size(), total);
    return lines;
  };
  // Only announces n bytes. A case that expects to be read to the end has to append the body
  // itself.
  const auto with_length = [&](const std::string& target, std::uint64_t n) {
    return "POST " + target + " HTTP/1.1\r\n" + host + "Origin: http://" + authority +
           "\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string body;
    // Needed where the bytes stop inside a line, which is refused with an answer; a head that
    // stops after a complete line is closed without one.
    bool half_close = false;  // the client ends its side after the bytes
  };
  const Case cases[] = {
      {"request line of 8192 bytes", line_8192 + host + "\r\n", "401 Unauthorized", kSignInFirst},
      {"request line of 8193 bytes", "GET /a" + line_8192.substr(5) + host + "\r\n", "400 Bad Request", "Invalid request"},
      {"request line without line end", "GET / HTTP/1.1", "400 Bad Request", "Invalid request", true},
      {"header line of 8192 bytes", "GET /x HTTP/1.1\r\n" + host + header_8192 + "\r\n", "401 Unauthorized", kSignInFirst},
      {"header line of 8193 bytes", "GET /x HTTP/1.1\r\n" + host + "X-Long: v" + header_8192.substr(8) + "\r\n",
       "431 Request Header Fields Too Large", "Headers too large"},
      {"header block of 16384 bytes", "GET /x HTTP/1.1\r\n" + block(16384) + "\r\n", "401 Unauthorized", kSignInFirst},
      {"header block of 16385 bytes", "GET /x HTTP/1.1\r\n" + block(16385) + "\r\n",
       "431 Request Header Fields Too Large", "Headers too large"},
      {"header line without line end", "GET /x HTTP/1.1\r\n" + host + "X-Cut: v", "431 Request Header Fields Too Large",
       "Headers too large", true},
      {"header without colon", "GET /x HTTP/1.1\r\n" + host + "no colon\r\n\r\n", "400 Bad Request", "Invalid header"},
      {"continuation line", "GET /x HTTP/1.1\r\n" + host + "X-A: 1\r\n  folded\r\n\r\n", "400 Bad Request",
       "Invalid header"},
      {"duplicate header", "GET /x HTTP/1.1\r\nHost: " + authority + "\r\nhost: " + authority + "\r\n\r\n",
       "400 Bad Request", "Duplicate header"},
      {"transfer encoding identity", "GET /x HTTP/1.1\r\n" + host + "Transfer-Encoding: identity\r\n\r\n",
       "400 Bad Request", "Unsupported transfer encoding"},
      {"chunked body", "POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400 Bad Request",
       "Unsupported transfer encoding"},
      {"length not a number", "POST /x HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n", "413 Content Too Large",
       "Body too large"},
      {"negative length", "POST /x HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", "413 Content Too Large",
       "Body too large"},
      {"64 KiB cap", with_length("/api/user/save", 65537), "413 Content Too Large", "Body too large"},
      {"a route no row serves has the 64 KiB cap", with_length("/api/x", 65537), "413 Content Too Large",
       "Body too large"},
      {"64 KiB at the cap", with_length("/api/x", 65536) + std::string(65536, 'b'), "401 Unauthorized", kSignInFirst},
      {"64 KiB at the cap of a served route", with_length("/api/user/save", 65536) + std::string(65536, 'b'),
       "401 Unauthorized", kSignInFirst},
  };
  for (const auto& c : cases) {
    const auto reply = c.half_close ? send_and_end(c.request) : send(c.request);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    // The 401 comes from behind the reader and carries JSON, so it is left out of the plain-text
    // check.
    if (c.status.starts_with("4") && c.status != "401 Unauthorized") {
      EXPECT_EQ(reply.head.find("Content-Type: text/plain\r\n") != std::string::npos, true) << c.name;
    }
  }
}

// Each read of a head waits five seconds: a silent client, an unfinished request line and an
// unfinished header block are closed without an answer that long after their last byte, well
// before the head's ten-second deadline.
TEST_F(RequestLimits, SilentHeadsAreClosedAfterTheReadTimeOut) {
  start();
  // One client stops before any byte, one inside the request line and one inside a header line
  // that follows a complete one.
  const std::string partial[] = {"", "GET /api/health HT", "GET /api/health HTTP/1.1\r\nHost: " + authority + "\r\nX-A: b"};
  std::vector<int> fds;
  for (const auto& bytes : partial) {
    // All three connect before any is waited for, so their time-outs run side by side and the test
    // takes about five seconds instead of fifteen.
    fds.push_back(testing_support::connect_tcp(host, port));
    ASSERT_GE(fds.back(), 0);
    if (!bytes.empty()) ASSERT_TRUE(testing_support::send_bytes(fds.back(), bytes));
  }
  // Taken after the last send, when the first connections have already been idle for a moment.
  // They may therefore close slightly under five seconds from here, which the 4.8 bound allows
  // for.
  const auto sent = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string answer = testing_support::read_until_close(fds[i], 12s);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    close(fds[i]);
    EXPECT_EQ(answer, "") << partial[i];
    EXPECT_GT(took, 4.8) << partial[i];
    EXPECT_LT(took, 8.0) << partial[i];
  }
}

// A request line or header line past 8192 bytes, or a header block past 16384, is refused as
// soon as those bytes are in, while the client keeps the connection open: on the console port
// (where heads wait without a slot) and by the reader alone (the LAN and remote ports).
TEST_F(RequestLimits, HeadsPastTheirLimitsAreRefusedAsTheBytesArrive) {
  start();
  const std::string host_line = "Host: " + authority + "\r\n";
  std::string block = "GET /x HTTP/1.1\r\n" + host_line;
  // Each line is 6 + 3990 + 2 = 3998 bytes, so the loop stops after four, with 15992 bytes of
  // headers plus the host line. The unfinished X-Last line adds 808 and takes the block past 16384
  // while every single line stays far below 8192.
  for (int n = 0; block.size() < 16000; ++n) block += "X-F" + std::to_string(n) + ": " + std::string(3990, 'f') + "\r\n";
  struct Case {
    std::string name, bytes, status, body;
  };
  const Case cases[] = {
      {"request line", "GET /" + std::string(8200, 'a'), "400 Bad Request", "Invalid request"},
      {"header line", "GET /x HTTP/1.1\r\n" + host_line + "X-Long: " + std::string(8200, 'v'),
       "431 Request Header Fields Too Large", "Headers too large"},
      {"header block", block + "X-Last: " + std::string(800, 'w'), "431 Request Header Fields Too Large",
       "Headers too large"},
  };
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  for (const auto& c : cases) {
    const int fd = testing_support::connect_tcp(host, port);
    ASSERT_TRUE(testing_support::send_bytes(fd, c.bytes));
    const auto sent = Clock::now();
    const auto reply = testing_support::parse_reply(testing_support::read_until_close(fd, 4s));
    const double took = seconds_since(sent);
    close(fd);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    // Below the five-second read time-out, so an answer that was only given once the reader got
    // tired of waiting would fail.
    EXPECT_LT(took, 3.0) << c.name;

    // The same bytes again, now straight to the reader. A real socket pair is used because pair[1]
    // stays open meanwhile; a scripted stream would report its end once the bytes ran out, and a
    // refusal could then come from that.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(testing_support::send_bytes(pair[1], c.bytes));
    const auto start = Clock::now();
    {
      net::PlainStream conn(pair[0]);
      // Bounds the wait, so that a reader asking for more bytes makes the test fail on time rather
      // than hang.
      ASSERT_TRUE(conn.set_read_timeout(router::kIoTimeout));
      EXPECT_FALSE(router::read_request(conn).value_or(std::nullopt)) << c.name;
    }
    EXPECT_LT(seconds_since(start), 3.0) << c.name;
    // Read only after the inner block has ended and `conn` is gone, as the answer is collected
    // until the other side closes.
    const auto direct = testing_support::parse_reply(testing_support::read_until_close(pair[1], 1s));
    close(pair[1]);
    EXPECT_EQ(direct.status_line, "HTTP/1.1 " + c.status) << c.name;
    EXPECT_EQ(direct.body, c.body) << c.name;
  }
}

// A head cut off before its blank line is no request: the logout it carries is not run.
TEST_F(RequestLimits, LogoutWhoseHeadIsCutOffSignsNobodyOut) {
  start();
  const Session admin = set_up_first_admin();
  ASSERT_FALSE(admin.cookie.empty());
  const std::string me = "Cookie: " + admin.cookie + "\r\n";
  // Complete but for the final blank line: cookie, origin, CSRF token and length are all as a real
  // logout needs them. The later request adds just "\r\n" and succeeds, which shows that nothing
  // else held this one back.
  const std::string cut = "POST /api/auth/logout HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" + authority +
                          "\r\n" + me + "X-CSRF-Token: " + admin.csrf + "\r\nContent-Length: 0\r\n";
  EXPECT_TRUE(send_and_end(cut).closed_without_answer());
  // Has to come before the complete logout, since that one ends the session this cookie stands
  // for.
  EXPECT_EQ(get("/api/auth/me", me).status_line, "HTTP/1.1 200 OK");
  // The whole request signs out.
  EXPECT_EQ(send_and_end(cut + "\r\n").status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(get("/api/auth/me", me).status_line, "HTTP/1.1 200 OK");
}

// An early refusal stops reading: the answer arrives while the client is still sending the
// body it announced, and the connection ends cleanly instead of being reset.
TEST_F(RouterServer, EarlyRefusalIsDeliveredWhileTheClientKeepsSending) {
  start();
  const int fd = testing_support::connect_tcp(host, port);
  ASSERT_GE(fd, 0);
  // 900000 is over the default cap of 65536, so the head alone decides. The 32768 body bytes sent
  // along are the point: closing a TCP socket with unread bytes normally resets the connection,
  // and the client could then lose the answer. The client neither sends the rest nor ends its
  // side.
  ASSERT_TRUE(testing_support::send_bytes(
      fd, "POST /api/x HTTP/1.1\r\nHost: " + authority + "\r\nContent-Length: 900000\r\n\r\n" + std::string(32768, 'z')));
  const auto reply = testing_support::parse_reply(testing_support::read_until_close(fd));
  close(fd);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 413 Content Too Large");
  EXPECT_EQ(reply.body, "Body too large");
}

}  // namespace
