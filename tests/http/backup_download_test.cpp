// The streamed backup download: its header block, the pieces it writes, the name in both forms,
// a missing file, and a client that goes away in the middle.
#include "http/backup_download.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/streams.h"
#include "http/write_recorder.h"
#include "support/temp_dir.h"

namespace {

using http_test::kFixedTail;
using http_test::Recorder;

// Adding i / 7 stretches the period from 256 bytes to 1792. Since 8192 is a multiple of 256 but
// not of 1792, neighbouring full pieces differ, so a piece sent twice or out of order fails the
// comparison.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return out;
}

std::string write_file(const testing_support::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.file(name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
  // so the bytes are on disk before the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(BackupDownload, FileGoesOutAsTheHeaderBlockAndPiecesOf8192) {
  testing_support::TempDir dir;
  const std::string bytes = pattern(20000);
  Recorder r;
  ASSERT_TRUE(http::send_backup_file(r.writer(), write_file(dir, "b.sqlite", bytes), "備份 2024.sqlite"));
  // One write for the head and three for the body: 20000 = 8192 + 8192 + 3616.
  ASSERT_EQ(r.writes.size(), 4u);
  EXPECT_EQ(r.writes[0],
            std::string("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.sqlite3\r\nContent-Length: 20000\r\n"
                        "Content-Disposition: attachment; filename=\"備份 2024.sqlite\"; "
                        "filename*=UTF-8''%E5%82%99%E4%BB%BD%202024.sqlite\r\n") +
                kFixedTail + "\r\n");
  EXPECT_EQ(r.writes[1].size(), 8192u);
  EXPECT_EQ(r.writes[2].size(), 8192u);
  EXPECT_EQ(r.writes[3].size(), 3616u);
  EXPECT_EQ(r.writes[1] + r.writes[2] + r.writes[3], bytes);
}

TEST(BackupDownload, NameThatWouldBreakTheHeaderLineIsQuotedSafelyAndEncodedInFull) {
  testing_support::TempDir dir;
  const std::string path = write_file(dir, "b.sqlite", "x");
  // In the quoted form each quote, backslash or control byte becomes one underscore, so CR LF
  // gives two. The encoded form loses nothing: the same bytes come out as %0D%0A.
  struct Case {
    std::string name;
    std::string quoted;
    std::string encoded;
  };
  const Case cases[] = {
      {"a\"b.sqlite", "a_b.sqlite", "a%22b.sqlite"},
      {"a\\b\r\nSet-Cookie: x", "a_b__Set-Cookie: x", "a%5Cb%0D%0ASet-Cookie%3A%20x"},
      {"tab\there\x7f", "tab_here_", "tab%09here%7F"},
      {"Az09-_.~", "Az09-_.~", "Az09-_.%7E"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    Recorder r;
    ASSERT_TRUE(http::send_backup_file(r.writer(), path, c.name));
    // The file holds a single byte, so the head is followed by exactly one piece.
    ASSERT_EQ(r.writes.size(), 2u);
    const std::string line = "Content-Disposition: attachment; filename=\"" + c.quoted + "\"; filename*=UTF-8''" +
                             c.encoded + "\r\n";
    EXPECT_NE(r.writes[0].find(line), std::string::npos) << r.writes[0];
    // A CR LF taken over from the name would end the line early and let the rest of the name pass
    // as a header of its own.
    EXPECT_EQ(r.writes[0].find("\r\nSet-Cookie"), std::string::npos);
  }
}

TEST(BackupDownload, MissingFileAnswers404AndEmptyFileOnlyItsHead) {
  testing_support::TempDir dir;
  Recorder missing;
  // A missing file still counts as a completed send, because the 404 answer itself was written;
  // the error result is seen where a write fails.
  ASSERT_TRUE(http::send_backup_file(missing.writer(), dir.file("gone.sqlite"), "gone.sqlite"));
  const std::string body = R"({"ok":false,"msg":"備份檔不存在"})";
  ASSERT_EQ(missing.writes.size(), 2u);
  // size() counts UTF-8 bytes rather than characters, which is what Content-Length has to state.
  EXPECT_EQ(missing.writes[0], "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n" + kFixedTail + "\r\n");
  EXPECT_EQ(missing.writes[1], body);

  Recorder empty;
  ASSERT_TRUE(http::send_backup_file(empty.writer(), write_file(dir, "empty.sqlite", ""), "empty.sqlite"));
  // With nothing to read there is no body write at all, not an empty one.
  ASSERT_EQ(empty.writes.size(), 1u);
  EXPECT_NE(empty.writes[0].find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(BackupDownload, FailedWriteEndsTheTransferWithItsError) {
  testing_support::TempDir dir;
  const std::string path = write_file(dir, "b.sqlite", pattern(20000));
  // At 0 the head itself is refused; at 2 the head and the first 8192 bytes have gone out and the
  // second piece is refused.
  for (int fail_at : {0, 2}) {
    Recorder r;
    r.fail_at = fail_at;
    auto sent = http::send_backup_file(r.writer(), path, "b.sqlite");
    ASSERT_FALSE(sent) << fail_at;
    EXPECT_EQ(sent.error().code, EPIPE);
    // The count equals the failing index, so no further piece is recorded after the error.
    EXPECT_EQ(r.writes.size(), static_cast<std::size_t>(fail_at));
  }
}

TEST(BackupDownload, ClientThatDisconnectsMidFileEndsItWithTheIoError) {
  testing_support::TempDir dir;
  const std::string bytes = pattern(8 << 20);  // far more than the socket buffers hold
  const std::string path = write_file(dir, "big.sqlite", bytes);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  net::PlainStream server_side(pair[0]);
  std::size_t received = 0;
  // The client needs its own thread: write_all on this thread blocks once the socket buffers are
  // full and nobody reads.
  std::thread client([&] {
    char buf[4096];
    while (received < 100000) {
      const ssize_t n = read(pair[1], buf, sizeof buf);
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
    }
    close(pair[1]);
  });
  auto sent = http::send_backup_file([&](std::string_view b) { return server_side.write_all(b); }, path, "big.sqlite");
  // Joining first makes it legal to read received here, as the client thread writes it without a
  // lock.
  client.join();
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().code == EPIPE || sent.error().code == ECONNRESET) << sent.error().message;
  EXPECT_GE(received, 100000u);
}

}  // namespace
