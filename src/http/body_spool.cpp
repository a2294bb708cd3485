#include "http/body_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "crypto/random.h"

namespace http {
namespace {

constexpr int kCreateTries = 8;
constexpr std::size_t kNameRandomBytes = 12;
constexpr const char* kNoRandomText = "no random name for the upload file";

struct Turns {
  std::mutex m;
  std::condition_variable cv;
  int taken = 0;
};

Turns& turns() {
  static Turns t;
  return t;
}

}  // namespace

SpooledBody::~SpooledBody() { ::unlink(path_.c_str()); }

base::IoResult<SpoolWriter> SpoolWriter::create(const std::string& dir) {
  for (int i = 0; i < kCreateTries; ++i) {
    auto name = crypto::random_hex(kNameRandomBytes);
    if (!name) return std::unexpected(base::io_error(kNoRandomText));
    const std::string path = (std::filesystem::path(dir) / (".upload-" + *name + ".tmp")).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return SpoolWriter(fd, path);
    if (errno != EEXIST) return std::unexpected(base::last_os_error());
  }
  return std::unexpected(base::os_error(EEXIST));
}

SpoolWriter::SpoolWriter(SpoolWriter&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), size_(o.size_) {
  o.fd_ = -1;
  o.path_.clear();
}

SpoolWriter::~SpoolWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

base::IoStatus SpoolWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::last_os_error());
    if (n == 0) return std::unexpected(base::io_error(base::IoErrorKind::WriteZero, base::kWriteZeroText));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

base::IoResult<std::shared_ptr<const SpooledBody>> SpoolWriter::finish() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(base::last_os_error());
  auto body = std::make_shared<const SpooledBody>(std::move(path_), size_);
  path_.clear();
  return body;
}

UploadTurn::~UploadTurn() {
  if (!held_) return;
  Turns& t = turns();
  {
    std::lock_guard lk(t.m);
    --t.taken;
  }
  t.cv.notify_one();
}

std::optional<UploadTurn> take_upload_turn(std::chrono::milliseconds wait) {
  Turns& t = turns();
  std::unique_lock lk(t.m);
  if (!t.cv.wait_for(lk, wait, [&] { return t.taken < kUploadsAtOnce; })) return std::nullopt;
  ++t.taken;
  return UploadTurn(true);
}

int uploads_running() {
  Turns& t = turns();
  std::lock_guard lk(t.m);
  return t.taken;
}

}  // namespace http
