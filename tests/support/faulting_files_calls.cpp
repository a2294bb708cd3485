// The test file layer's side under the platform's file calls: every file the program writes
// itself (backups' copies, restore points, settings and state files, spool files) meets the same
// disk as SQLite's files do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_calls.h"
#include "support/faulting_files_disk.h"

namespace testing_support::fault_disk {
namespace {

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string path_of_fd(int fd) {
  char buf[4096];
  const ssize_t n = ::readlink(proc_path(fd).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// -1 with errno set when the point fails the call, 0 when it goes through.
int meet_call(bool creating = false) {
  switch (meet_point()) {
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

bool exists(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0;
}

class DiskCalls : public platform::FileCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    const bool making = tracking() && (flags & O_CREAT) && !exists(path);
    if (making && meet_call(true) != 0) return -1;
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
    if (meet_call() != 0) return -1;
    FileId id;
    if (file_id_of_fd(fd, id)) {
      off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (::fcntl(fd, F_GETFL) & O_APPEND) at = ::lseek(fd, 0, SEEK_END);
      if (at >= 0) before_write(id, proc_path(fd), at, std::string_view(static_cast<const char*>(bytes), size));
    }
    return ::write(fd, bytes, size);
  }
  int fsync(int fd) override {
    if (power_out()) {
      errno = EIO;
      return -1;
    }
    if (!tracking()) return ::fsync(fd);
    if (meet_call() != 0) return -1;
    if (::fsync(fd) != 0) return -1;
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
    if (meet_call() != 0) return -1;
    before_rename(from, to);
    const int rc = ::rename(from, to);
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
    if (meet_call() != 0) return -1;
    before_remove(path);
    const int rc = ::unlink(path);
    const int err = errno;
    removed(path, rc == 0);
    errno = err;
    return rc;
  }
};

DiskCalls g_calls;

}  // namespace

platform::FileCalls& disk_calls() { return g_calls; }

}  // namespace testing_support::fault_disk
