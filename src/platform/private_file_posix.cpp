#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_calls.h"

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

}  // namespace

base::IoStatus replace_private_file(const std::string& target, const std::string& temp_path, std::string_view bytes) {
  FileCalls& calls = file_calls();
  const int fd = calls.open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(base::last_os_error());
  auto fail = [&calls, fd] {
    const int err = errno;
    (void)calls.close(fd);
    return std::unexpected(base::os_error(err));
  };
  if (fchmod(fd, kOwnerOnly) != 0) return fail();
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = calls.write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (calls.fsync(fd) != 0) return fail();
  if (calls.close(fd) != 0) return std::unexpected(base::last_os_error());
  if (calls.rename(temp_path.c_str(), target.c_str()) != 0) return std::unexpected(base::last_os_error());
  // The rename is durable only once the folder entry is on disk: until then a power cut can
  // bring the old content back, so a failed flush is a failure although readers see the new one.
  if (sync_folder_of(target) != 0) return std::unexpected(base::last_os_error());
  return {};
}

base::IoStatus create_new_private_file(const std::string& path) {
  FileCalls& calls = file_calls();
  const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(base::last_os_error());
  if (calls.close(fd) != 0) return std::unexpected(base::last_os_error());
  return {};
}

base::IoStatus restrict_file_to_owner(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(base::last_os_error());
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
  if (chmod(path.c_str(), st.st_mode & S_IRWXU) != 0) return std::unexpected(base::last_os_error());
  return {};
}

}  // namespace platform
