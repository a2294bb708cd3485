#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace platform {
namespace {

constexpr mode_t kOwnerOnly = 0600;

// The rename is durable only once the folder entry is on disk; a failure here changes nothing
// that a reader could see, so it is not reported.
void sync_folder_of(const std::string& target) {
  auto folder = std::filesystem::path(target).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

base::IoStatus replace_private_file(const std::string& target, const std::string& temp_path, std::string_view bytes) {
  const int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(base::last_os_error());
  auto fail = [fd] {
    const int err = errno;
    close(fd);
    return std::unexpected(base::os_error(err));
  };
  if (fchmod(fd, kOwnerOnly) != 0) return fail();
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fsync(fd) != 0) return fail();
  if (close(fd) != 0) return std::unexpected(base::last_os_error());
  if (std::rename(temp_path.c_str(), target.c_str()) != 0) return std::unexpected(base::last_os_error());
  sync_folder_of(target);
  return {};
}

base::IoStatus create_new_private_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return std::unexpected(base::last_os_error());
  if (close(fd) != 0) return std::unexpected(base::last_os_error());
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
