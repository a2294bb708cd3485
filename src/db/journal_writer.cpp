/*
 * Pieces pass from the committing thread through queued_ to a writer thread, which writes them in
 * order and, as the bytes add up, asks a second thread for an fdatasync. In JournalWriter one
 * mutex guards the queue, the spare buffers and the kept failure; wake_ tells the thread of work,
 * written_ tells callers of progress. Buffers go round: taken, filled, handed over, written, then
 * spare again.
 */
#include "db/journal_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace db {
namespace {

constexpr std::size_t kBuffers = 4;
constexpr std::size_t kSyncEveryBytes = 4 << 20;

std::mutex g_hook_mutex;
std::function<void()> g_hook;
std::atomic<bool> g_in_step{false};

// The hook is copied under the lock and called outside it, so a hook may block or set another hook
// without a deadlock.
void run_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook();
}

}  // namespace

void set_journal_writer_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

void set_journal_writer_in_step_for_tests(bool on) { g_in_step.store(on); }

BackgroundSync::~BackgroundSync() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void BackgroundSync::request() {
  {
    std::lock_guard lock(mutex_);
    due_ = true;
    // The thread starts with the first request; a journal that stays short never gets one, which
    // is why the destructor asks joinable() first.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void BackgroundSync::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stop_; });
    // Checked before due_, so a request still waiting at the end is dropped, while a sync already
    // running is finished before the join.
    if (stop_) return;
    // Cleared before the sync, not after: a request arriving during fdatasync sets it again and
    // gets a sync of its own.
    due_ = false;
    lock.unlock();
    if (fd_ >= 0) (void)::fdatasync(fd_);
    lock.lock();
  }
}

JournalWriter::JournalWriter(PieceWrite write, int sync_fd)
    : write_(std::move(write)), sync_fd_(sync_fd), sync_(sync_fd), thread_([this] { run(); }) {}

JournalWriter::~JournalWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::vector<char> JournalWriter::take_buffer() {
  std::unique_lock lock(mutex_);
  // buffers_ never goes down, so a buffer taken must come back through hand_over, or one of the
  // four is lost to the limit for good.
  written_.wait(lock, [this] { return !spare_.empty() || buffers_ < kBuffers; });
  if (spare_.empty()) {
    ++buffers_;
    return {};
  }
  std::vector<char> bytes = std::move(spare_.back());
  spare_.pop_back();
  return bytes;
}

void JournalWriter::hand_over(std::vector<char> bytes, sqlite3_int64 offset) {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(Piece{std::move(bytes), offset});
  }
  wake_.notify_one();
  if (!g_in_step.load()) return;
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return queued_.empty() && !writing_; });
}

int JournalWriter::wait_written() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return queued_.empty() && !writing_; });
  // Reading the failure clears it, so each failure is reported once and the writer can serve the
  // next transaction.
  return std::exchange(failure_, SQLITE_OK);
}

void JournalWriter::drop_queued() {
  std::unique_lock lock(mutex_);
  for (Piece& piece : queued_) {
    piece.bytes.clear();
    spare_.push_back(std::move(piece.bytes));
  }
  queued_.clear();
  written_.wait(lock, [this] { return !writing_; });
  // Cleared after the wait, as the piece in flight may still set it.
  failure_ = SQLITE_OK;
  written_.notify_all();
}

int JournalWriter::write_out(const Piece& piece) {
  if (const int rc = write_(piece.bytes.data(), piece.bytes.size(), piece.offset); rc != SQLITE_OK) return rc;
  // Started at once, so that the syncs find little left to write.
  if (sync_fd_ >= 0)
    (void)::sync_file_range(sync_fd_, static_cast<off64_t>(piece.offset), static_cast<off64_t>(piece.bytes.size()),
                            SYNC_FILE_RANGE_WRITE);
  return SQLITE_OK;
}

void JournalWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queued_.empty() || stop_; });
    if (queued_.empty()) return;  // stopped, and everything handed over is written
    lock.unlock();
    run_hook();
    lock.lock();
    // The lock was let go for the hook, so drop_queued may have emptied the queue meanwhile.
    if (queued_.empty()) continue;
    Piece piece = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    // After a failure the transaction cannot commit: what follows it need not reach the file.
    const bool failed = failure_ != SQLITE_OK;
    lock.unlock();
    const int rc = failed ? SQLITE_OK : write_out(piece);
    // Only this thread touches unsynced_, so it needs no lock. With pieces of 1,048,576 bytes the
    // fourth reaches 4,194,304 and asks for a sync.
    if (rc == SQLITE_OK && (unsynced_ += piece.bytes.size()) >= kSyncEveryBytes) {
      unsynced_ = 0;
      sync_.request();
    }
    lock.lock();
    writing_ = false;
    if (rc != SQLITE_OK && failure_ == SQLITE_OK) failure_ = rc;
    // clear() keeps the capacity, so the next piece is gathered without a new allocation.
    piece.bytes.clear();
    spare_.push_back(std::move(piece.bytes));
    written_.notify_all();
  }
}

}  // namespace db
