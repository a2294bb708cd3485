// The system's calls under every file the program writes itself (SQLite's files go through its
// own file layer): one object serves the process, and a test puts a disk of its own in its place,
// one that fails a call or keeps only what a power cut would. Each call has the system call's
// contract: -1 with errno set on failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* into, std::size_t size);
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int rmdir(const char* path);
};

// The object in use.
FileCalls& file_calls();

// Flushes the folder that holds `path` to the disk, so that a file made, renamed or removed there
// stays so after a power cut: -1 with errno set when the folder cannot be opened or flushed.
int sync_folder_of(const std::string& path);

// Tests: the disk to use until this is called again with null.
void set_file_calls_for_tests(FileCalls* double_or_null);

}  // namespace platform
