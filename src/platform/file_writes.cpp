/*
 * Keeps the process's FileWrites object; a test's double takes its place in file_writes() but not
 * in host_file_writes().
 */
#include "platform/file_writes.h"

#include <atomic>

namespace platform {
namespace {

FileWrites host_writes;
std::atomic<FileWrites*> test_writes{nullptr};

}  // namespace

FileWrites& file_writes() {
  FileWrites* t = test_writes.load();
  return t ? *t : host_writes;
}

FileWrites& host_file_writes() { return host_writes; }

void set_file_writes_for_tests(FileWrites* double_or_null) { test_writes.store(double_or_null); }

}  // namespace platform
