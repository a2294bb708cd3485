// The test file layer's side under the platform's file calls: every file the program writes
// itself (backups' copies, restore points, settings and state files, spool files) meets the same
// disk as SQLite's files do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_calls.h"
#include "support/faulting_files_disk.h"

namespace testing_support::fault_disk {
namespace {

// Opening this path reaches the file behind the descriptor whatever its name is now, so
// before_write can get its own handle on a file renamed or removed since.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string path_of_fd(int fd) {
  char buf[4096];
  // readlink adds no ending NUL, so the string is built from the length it returns; a failure
  // gives an empty path.
  const ssize_t n = ::readlink(proc_path(fd).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// -1 with errno set when the point fails the call, 0 when it goes through.
int answer(Verdict verdict, bool creating = false) {
  switch (verdict) {
    case Verdict::pass:
    case Verdict::corrupt: return 0;
    case Verdict::fail:
      errno = planned_fault() == WriteFault::disk_full ? ENOSPC : EIO;
      return -1;
    case Verdict::lose_power:
    case Verdict::dead: errno = creating ? ENOENT : EIO; return -1;
  }
  return 0;
}

int meet_call(std::string_view what, const std::string& path, bool creating = false) {
  return answer(meet_point(what, path), creating);
}

constexpr std::string_view kDatabaseHead{"SQLite format 3\0", 16};
constexpr off_t kPage = 4096;

// Whether a write of `bytes` at `at` goes into a database file: its head is in the write or in the file.
bool database_file(int fd, const void* bytes, std::size_t size, off_t at) {
  // A write at 0 brings the head itself, so the bytes in hand decide; fewer than 16 can't hold it
  // and count as no database. Further in, pread looks at the head already in the file and leaves
  // the descriptor's position alone.
  if (at == 0) return size >= kDatabaseHead.size() && std::memcmp(bytes, kDatabaseHead.data(), kDatabaseHead.size()) == 0;
  char head[16];
  return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kDatabaseHead.data(), sizeof head) == 0;
}

bool exists(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0;
}

// The calls that change the disk share one order: refuse when the power is out, go straight to the
// system when nothing is tracked, meet the point, then record the change around the real call. The
// power test must come first: tracking() is also false once the power is lost, and the call would
// otherwise reach the real file.
class DiskCalls : public platform::FileCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    // Asked before the open, since afterwards the file exists either way. Opening an existing file
    // is no write point.
    const bool making = tracking() && (flags & O_CREAT) && !exists(path);
    if (making && meet_call("creation of", path, true) != 0) return -1;
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 && making) made(path);
    return fd;
  }
  ssize_t read(int fd, void* into, std::size_t size) override {
    if (power_out() || (tracking() && read_fails())) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, into, size);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return ::write(fd, bytes, size);
    FileId id;
    const bool known = file_id_of_fd(fd, id);
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    // An appending write lands at the end wherever the position stood. A pipe has no position:
    // `at` is -1 and nothing is recorded.
    if (::fcntl(fd, F_GETFL) & O_APPEND) at = ::lseek(fd, 0, SEEK_END);
    // A copy of a database that reaches a page's start may come back with that page damaged.
    const bool corruptible = known && at >= 0 && made_here(id) && (at + static_cast<off_t>(size) - 1) / kPage * kPage >= at &&
                             database_file(fd, bytes, size, at);
    // A cut at this point works on the writes recorded so far, and this one must not be among
    // them, so before_write comes later.
    const Verdict verdict = meet_point("write", path_of_fd(fd), {}, corruptible);
    std::string damaged;
    if (verdict == Verdict::corrupt) {
      // The caller's buffer is const, so the damage goes into a copy, which before_write then
      // records as what was written.
      damaged.assign(static_cast<const char*>(bytes), size);
      damage_page(damaged, at, kPage);
      bytes = damaged.data();
    } else if (answer(verdict) != 0) {
      return -1;
    }
    if (known && at >= 0) before_write(id, proc_path(fd), at, std::string_view(static_cast<const char*>(bytes), size));
    return ::write(fd, bytes, size);
  }
  int fsync(int fd) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return syncs_modelled() ? 0 : ::fsync(fd);
    if (meet_call("sync", path_of_fd(fd)) != 0) return -1;
    // A failed flush returns before the record is dropped, so a power cut can still undo those
    // writes.
    if (!syncs_modelled() && ::fsync(fd) != 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      folder_synced(path_of_fd(fd));
    } else if (FileId id; file_id_of_fd(fd, id)) {
      synced(id);
    }
    return 0;
  }
  // A dead process's files close with it.
  int close(int fd) override { return ::close(fd); }
  int rename(const char* from, const char* to) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return ::rename(from, to);
    if (meet_call("rename to", to) != 0) return -1;
    // The old target has to be set aside while it still has its name; renamed() then keeps the
    // copy, or drops it when the call failed.
    before_rename(from, to);
    const int rc = ::rename(from, to);
    // The bookkeeping makes system calls of its own, which could change the errno the caller is to
    // see.
    const int err = errno;
    renamed(from, to, rc == 0);
    errno = err;
    return rc;
  }
  int unlink(const char* path) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return ::unlink(path);
    if (meet_call("removal of", path) != 0) return -1;
    before_remove(path);
    const int rc = ::unlink(path);
    const int err = errno;
    removed(path, rc == 0);
    errno = err;
    return rc;
  }
  int mkdir(const char* path, mode_t mode) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return ::mkdir(path, mode);
    const bool making = !exists(path);
    if (making && meet_call("creation of folder", path, true) != 0) return -1;
    const int rc = ::mkdir(path, mode);
    const int err = errno;
    if (rc == 0) made_folder(path);
    errno = err;
    return rc;
  }
  int rmdir(const char* path) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return ::rmdir(path);
    if (meet_call("removal of folder", path) != 0) return -1;
    const int rc = ::rmdir(path);
    const int err = errno;
    if (rc == 0) removed_folder(path);
    errno = err;
    return rc;
  }
};

DiskCalls g_calls;

}  // namespace

platform::FileCalls& disk_calls() { return g_calls; }

}  // namespace testing_support::fault_disk
