/*
 * Fills a FileStamp from one stat call, which follows symbolic links, so the stamp is that of the
 * file a link leads to.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace platform {

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // 2 s and 5 ns become 2,000,000,005.
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{.device = static_cast<std::uint64_t>(st.st_dev), .file = static_cast<std::uint64_t>(st.st_ino),
                   .size = static_cast<std::int64_t>(st.st_size), .written_ns = ns(st.st_mtim),
                   .changed_ns = ns(st.st_ctim)};
}

}  // namespace platform
