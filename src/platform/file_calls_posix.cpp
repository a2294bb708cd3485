/*
 * Passes each file operation on to the system call of the same name, through one process-wide
 * object or through a double that a test has set. sync_folder_of takes the same way, so a double
 * sees its open, fsync and close too. Failures come back as the return value with errno set.
 */
#include "platform/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace platform {
namespace {

FileCalls system_calls;
std::atomic<FileCalls*> test_calls{nullptr};

}  // namespace

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileCalls::read(int fd, void* into, std::size_t size) { return ::read(fd, into, size); }
ssize_t FileCalls::write(int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); }
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::rename(const char* from, const char* to) { return std::rename(from, to); }
int FileCalls::unlink(const char* path) { return ::unlink(path); }
int FileCalls::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileCalls::rmdir(const char* path) { return ::rmdir(path); }

FileCalls& file_calls() {
  FileCalls* t = test_calls.load();
  return t ? *t : system_calls;
}

int sync_folder_of(const std::string& path) {
  auto folder = std::filesystem::path(path).parent_path();
  // A bare name such as "a.txt" has an empty parent, which open cannot take; its folder is the
  // current one.
  if (folder.empty()) folder = ".";
  FileCalls& calls = file_calls();
  const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int synced = calls.fsync(fd);
  // close may overwrite errno, so the number fsync left is kept across it for the caller.
  const int err = errno;
  (void)calls.close(fd);
  errno = err;
  return synced;
}

void set_file_calls_for_tests(FileCalls* double_or_null) { test_calls.store(double_or_null); }

}  // namespace platform
