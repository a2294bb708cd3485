// The journal's writer thread writes pieces in the order they were handed over, reports a
// failed write to whoever waits next, and forgets what a rollback leaves queued.
#include "db/journal_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

std::vector<char> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The writer's pieces written straight to `fd`, as the system's layer would.
db::JournalWriter::PieceWrite to_fd(int fd) {
  // Each write names its own offset, so the descriptor's position plays no part; a short write
  // counts as a failure too.
  return [fd](const char* data, std::size_t size, sqlite3_int64 offset) {
    return ::pwrite(fd, data, size, offset) == static_cast<ssize_t>(size) ? SQLITE_OK : SQLITE_IOERR_WRITE;
  };
}

struct OpenFile {
  explicit OpenFile(const std::string& path, int flags) : fd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

TEST(JournalWriter, PiecesLandInTheOrderHandedOverAndAFailureIsReportedOnce) {
  testing_support::TempDir dir;
  const std::string path = dir.file("journal");
  {
    // Declared before the writer, so destroyed after it: the descriptor stays open for as long as
    // the writer exists.
    OpenFile file(path, O_WRONLY | O_CREAT);
    ASSERT_GE(file.fd, 0);
    db::JournalWriter writer(to_fd(file.fd), file.fd);
    writer.hand_over(bytes_of("aaaaaaaa"), 0);
    writer.hand_over(bytes_of("bbbb"), 2);  // over part of the first: written after it
    writer.hand_over(bytes_of("cc"), 8);
    EXPECT_EQ(writer.wait_written(), SQLITE_OK);
    // The first piece fills bytes 0 to 7, the second replaces bytes 2 to 5, and the third starts
    // at 8. In the reverse order the b's would be lost under the a's.
    EXPECT_EQ(file_text(path), "aabbbbaacc");
  }
  // Without write access pwrite fails, which to_fd turns into SQLITE_IOERR_WRITE. The first wait
  // takes that error, so the second answers SQLITE_OK.
  OpenFile read_only(path, O_RDONLY);
  db::JournalWriter writer(to_fd(read_only.fd), read_only.fd);
  writer.hand_over(bytes_of("zz"), 0);
  EXPECT_EQ(writer.wait_written(), SQLITE_IOERR_WRITE);
  EXPECT_EQ(writer.wait_written(), SQLITE_OK);
  EXPECT_EQ(file_text(path), "aabbbbaacc");
}

TEST(JournalWriter, PiecesStillQueuedWhenDroppedNeverReachTheFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("journal");
  OpenFile file(path, O_WRONLY | O_CREAT);
  ASSERT_GE(file.fd, 0);
  std::mutex m;
  std::condition_variable cv;
  bool held = true;
  // Blocks the thread that calls it until `held` is cleared, or for ten seconds at most, so a
  // failed test cannot hang.
  db::set_journal_writer_hook_for_tests([&] {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !held; });
  });
  {
    db::JournalWriter writer(to_fd(file.fd), file.fd);
    writer.hand_over(bytes_of("rolled back"), 0);
    writer.hand_over(bytes_of("also"), 11);
    writer.drop_queued();
    {
      // Changed under the mutex, so that a waiter between its check and its sleep cannot miss the
      // wake-up.
      std::lock_guard lock(m);
      held = false;
    }
    cv.notify_all();
    writer.hand_over(bytes_of("kept"), 0);
    EXPECT_EQ(writer.wait_written(), SQLITE_OK);
  }
  // The hook refers to this test's locals, so it is cleared before they go.
  db::set_journal_writer_hook_for_tests({});
  // Had the dropped pieces been written first, the file would read "kepted backalso".
  EXPECT_EQ(file_text(path), "kept");
}

}  // namespace
