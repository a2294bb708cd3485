#include "http/backup_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace http {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Closes the file on every way out.
class ReadFile {
 public:
  explicit ReadFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool kept_in_name(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

std::string quoted_download_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || b < 0x20 || b == 0x7f) c = '_';
  }
  return out;
}

std::string percent_encoded_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 3);
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (kept_in_name(b)) {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    }
  }
  return out;
}

}  // namespace

base::IoStatus send_backup_file(const WriteAll& write_all, const std::string& path, std::string_view download_name) {
  return send_backup_file(write_all, path, download_name, download_name);
}

base::IoStatus send_backup_file(const WriteAll& write_all, const std::string& path, std::string_view ascii_name,
                                std::string_view display_name) {
  ReadFile file(path);
  if (file.fd() < 0) return write_response(write_all, kStatusNotFound, kContentJson, envelope(false, kBackupMissingText));
  struct stat st{};
  if (fstat(file.fd(), &st) != 0) return std::unexpected(base::last_os_error());

  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
  head += kContentSqlite;
  head += "\r\nContent-Length: ";
  head += std::to_string(st.st_size);
  head += "\r\nContent-Disposition: attachment; filename=\"";
  head += quoted_download_name(ascii_name);
  head += "\"; filename*=UTF-8''";
  head += percent_encoded_name(display_name);
  head += "\r\n";
  head += kFixedHeaderLines;
  head += "\r\n";
  if (auto sent = write_all(head); !sent) return sent;

  std::array<char, kBackupPieceBytes> piece;
  for (;;) {
    const ssize_t n = read(file.fd(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::last_os_error());
    if (n == 0) return {};
    if (auto sent = write_all(std::string_view(piece.data(), static_cast<std::size_t>(n))); !sent) return sent;
  }
}

}  // namespace http
