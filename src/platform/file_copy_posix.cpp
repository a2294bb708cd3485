/*
 * Copies through one block of memory in a loop of reads and writes, then flushes and closes the
 * target. Each failure returns at once with its step and the system's text, and the Fd objects
 * close what is open.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/file_calls.h"
#include "platform/file_copy.h"

namespace platform {
namespace {

constexpr std::size_t kBlock = 1 << 20;

std::unexpected<CopyFault> fault(CopyStep step, int code) {
  return std::unexpected(CopyFault{step, std::system_category().message(code)});
}

// Closes the descriptor when the copy ends, whichever way.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) (void)file_calls().close(fd);
  }
};

}  // namespace

std::expected<void, CopyFault> copy_to_new_private_file(const std::string& source, const std::string& target) {
  FileCalls& calls = file_calls();
  Fd in{calls.open(source.c_str(), O_RDONLY | O_CLOEXEC, 0)};
  // errno is read into the fault before the destructors run, so their close cannot change the
  // number.
  if (in.fd < 0) return fault(CopyStep::open_source, errno);
  Fd out{calls.open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) return fault(CopyStep::create_target, errno);
  std::vector<char> block(kBlock);
  for (;;) {
    const ssize_t got = calls.read(in.fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fault(CopyStep::copy, errno);
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = calls.write(out.fd, block.data() + done, static_cast<std::size_t>(got - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fault(CopyStep::copy, errno);
      }
      // A write may take less than asked: if 600 of 1000 bytes went, the next call offers the
      // remaining 400.
      done += n;
    }
  }
  if (calls.fsync(out.fd) != 0) return fault(CopyStep::sync, errno);
  const int fd = out.fd;
  // Ownership ends before the explicit close, whose result counts here. Otherwise the destructor
  // would close the same number again, perhaps one already reused by another thread.
  out.fd = -1;
  if (calls.close(fd) != 0) return fault(CopyStep::sync, errno);
  return {};
}

}  // namespace platform
