// The writing-out of a large commit's journal, off the writer's thread. The thread that builds
// the commit hands over pieces of a megabyte and goes on building; the commit's end waits until
// every piece handed over is in the file. Pieces are written in the order they were handed over,
// so a later piece over the same bytes wins, as it would have written straight away.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace db {

// A disk with a write cache of its own acknowledges writes long before they are kept; a sync
// then waits for all of them at once, some 25 ms for the tens of megabytes of a large commit
// however early their writing-out began. Syncing now and then while the commit is still being
// written leaves the commit's own sync only the last stretch. What these syncs make durable lies
// beyond the journal's last commit, where a writer's frames may reach the disk at any time anyway.
class BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : fd_(fd) {}
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Asks for one more sync; a request made while one runs is served by the next.
  void request();

 private:
  void run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class JournalWriter {
 public:
  // Puts `size` bytes at `offset` of the journal; SQLITE_OK or the failure's result code.
  using PieceWrite = std::function<int(const char* data, std::size_t size, sqlite3_int64 offset)>;

  // `write` is called on the writer's own thread. `sync_fd`: the journal open for the syncs now
  // and then (none when negative); it stays the caller's, and must outlive the writer.
  JournalWriter(PieceWrite write, int sync_fd);
  // Writes what was handed over, then stops.
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // An empty buffer to gather the next piece in; waits while every buffer is still queued.
  std::vector<char> take_buffer();
  void hand_over(std::vector<char> bytes, sqlite3_int64 offset);
  // Returns once everything handed over is written: SQLITE_OK, or the first failure (which the
  // writer's next journal call then reports, as a write of its own would have).
  int wait_written();
  // Forgets what is queued and waits for the piece being written, if any.
  void drop_queued();

 private:
  struct Piece {
    std::vector<char> bytes;
    sqlite3_int64 offset = 0;
  };
  void run();
  int write_out(const Piece& piece);

  const PieceWrite write_;
  const int sync_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<Piece> queued_;
  std::vector<std::vector<char>> spare_;
  std::size_t buffers_ = 0;  // every buffer made, spare, queued or being written
  bool writing_ = false;
  bool stop_ = false;
  int failure_ = SQLITE_OK;
  std::size_t unsynced_ = 0;
  BackgroundSync sync_;
  std::thread thread_;  // last: started once everything it uses exists
};

// Test seam: called by every writer before it takes each piece it writes.
void set_journal_writer_hook_for_tests(std::function<void()> hook);

// Test seam: while on, a piece handed over is written before hand_over returns, so that a test's
// file layer meets the writer's writes in the same order with the rest on every run.
void set_journal_writer_in_step_for_tests(bool on);

}  // namespace db
