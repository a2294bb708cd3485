#include "http/body_spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/strings.h"
#include "crypto/random.h"
#include "platform/file_calls.h"
#include "base/utf8.h"

namespace http {
namespace {

constexpr int kCreateTries = 8;
constexpr std::size_t kNameRandomBytes = 12;
constexpr std::string_view kSpoolPrefix = ".upload-";
constexpr std::string_view kSpoolSuffix = ".tmp";
constexpr const char* kNoRandomText = "no random name for the upload file";
constexpr const char* kShortSpoolText = "the upload file is shorter than its body";

struct Turns {
  std::mutex m;
  std::condition_variable cv;
  int taken = 0;
};

Turns& turns() {
  static Turns t;
  return t;
}

struct LargeUploads {
  std::mutex m;
  std::set<std::string, std::less<>> sessions;
  std::uint64_t bytes = 0;
};

LargeUploads& large_uploads() {
  static LargeUploads u;
  return u;
}

constexpr std::size_t kReadPiece = 65536;

// Whether every byte is below 0x80, looked at eight at a time: most bodies are, and need no
// conversion.
bool all_ascii(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = s.data();
  const char* const end = p + s.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if (w & kHighBits) return false;
  }
  for (; p != end; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

// Whether any of the eight bytes of `w` is `c`.
bool word_has(std::uint64_t w, unsigned char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighBits = 0x8080808080808080ULL;
  const std::uint64_t x = w ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Where the run of bytes from `at` that need no decoding ends: at "&", "%", "+", or (in a name)
// "=". Looked at eight bytes at a time, as uploads of many megabytes are mostly such runs.
std::size_t plain_run_end(std::string_view text, std::size_t at, bool in_value) {
  const char* p = text.data() + at;
  const char* const end = text.data() + text.size();
  for (; end - p >= 8; p += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if (word_has(w, '&') || word_has(w, '%') || word_has(w, '+') || (!in_value && word_has(w, '='))) break;
  }
  for (; p != end; ++p) {
    const char c = *p;
    if (c == '&' || c == '%' || c == '+' || (c == '=' && !in_value)) break;
  }
  return static_cast<std::size_t>(p - text.data());
}

// The text as lossy UTF-8, a piece at a time: a sequence cut by the end of a piece waits for the
// next piece, so that the result is what the whole text would give. What it gives stays valid
// until the next call; plain ASCII is handed on as it is, without a copy.
class LossyPieces {
 public:
  std::string_view next(std::string_view piece) {
    if (held_.empty() && all_ascii(piece)) return piece;
    held_ += piece;
    std::size_t cut = held_.size();
    // A sequence starts at a byte that is no continuation byte; one that starts in the last
    // four bytes may still be incomplete.
    for (std::size_t back = 1; back <= 4 && back <= held_.size(); ++back) {
      const auto c = static_cast<unsigned char>(held_[held_.size() - back]);
      if (c < 0x80 || c >= 0xC0) {
        if (c >= 0xC0) cut = held_.size() - back;
        break;
      }
    }
    out_ = base::utf8_lossy(std::string_view(held_).substr(0, cut));
    held_.erase(0, cut);
    return out_;
  }
  std::string_view end() {
    out_ = base::utf8_lossy(held_);
    held_.clear();
    return out_;
  }

 private:
  std::string held_, out_;
};

// parse_query fed a piece at a time: "&" ends a member, its first "=" splits name from value,
// and both are percent-decoded as they come (the rules of percent_decode). Given a folder, a
// value that grows past kSpoolAbove bytes goes on into a file of its own there.
class FormPieces {
 public:
  FormPieces() = default;
  explicit FormPieces(std::string spill_dir) : spill_dir_(std::move(spill_dir)) {}

  base::IoStatus next(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '&') {
        ++at;
        if (auto r = end_member(); !r) return r;
        continue;
      }
      if (c == '=' && !in_value_) {
        ++at;
        flush_escape();
        in_value_ = true;
        continue;
      }
      if (!escape_.empty() || (c == '%' && !whole_escape_at(text, at))) {
        // An escape cut by the end of the piece is held until the next one.
        take(c);
        ++at;
      } else {
        at = decode_run(text, at);
      }
      if (in_value_ && !spill_dir_.empty() && value_.size() > (file_ ? kReadPiece : kSpoolAbove))
        if (auto r = spill(); !r) return r;
    }
    return {};
  }
  base::IoResult<SpooledForm> end() {
    if (auto r = end_member(); !r) return std::unexpected(r.error());
    return SpooledForm{std::move(form_), std::move(files_)};
  }

 private:
  std::string& out() { return in_value_ ? value_ : name_; }
  // Whether the two bytes after the "%" at `at` are in `text` and neither ends the member or
  // (in a name) the name.
  bool whole_escape_at(std::string_view text, std::size_t at) const {
    if (at + 2 >= text.size()) return false;
    for (const char c : {text[at + 1], text[at + 2]})
      if (c == '&' || (c == '=' && !in_value_)) return false;
    return true;
  }
  // Decodes from `at` to the end of the member (or of the name), or to an escape cut by the end
  // of the piece, as take() would one byte at a time; returns where it stopped.
  std::size_t decode_run(std::string_view text, std::size_t at) {
    std::string& part = out();
    char buf[4096];
    std::size_t used = 0;
    while (at < text.size()) {
      if (used + 8 > sizeof buf) {
        part.append(buf, used);
        used = 0;
      }
      const char c = text[at];
      if (c == '&' || (c == '=' && !in_value_)) break;
      if (c == '%') {
        if (!whole_escape_at(text, at)) break;
        const auto byte = escape_byte(text[at + 1], text[at + 2]);
        buf[used++] = byte ? static_cast<char>(*byte) : '%';
        at += 3;
      } else if (c == '+') {
        buf[used++] = ' ';
        ++at;
      } else {
        // A run of plain bytes is taken at once.
        const std::size_t stop = plain_run_end(text, at, in_value_);
        part.append(buf, used);
        used = 0;
        part.append(text.substr(at, stop - at));
        at = stop;
      }
    }
    part.append(buf, used);
    return at;
  }
  void put(char c) { out() += c == '+' ? ' ' : c; }
  void put_escape(char a, char b) {
    const auto byte = escape_byte(a, b);
    out() += byte ? static_cast<char>(*byte) : '%';
  }
  void take(char c) {
    if (escape_.empty()) {
      if (c == '%') escape_ = "%";
      else put(c);
      return;
    }
    if (escape_.size() == 1) {
      escape_ += c;
      return;
    }
    put_escape(escape_[1], c);
    escape_.clear();
  }
  // An escape cut short by the end of its part: the "%" stays, what followed it is read as usual.
  void flush_escape() {
    if (escape_.empty()) return;
    out() += '%';
    if (escape_.size() == 2) put(escape_[1]);
    escape_.clear();
  }
  // The decoded value so far onto its file, as lossy UTF-8 like a value kept in memory.
  base::IoStatus spill() {
    if (!file_) {
      auto made = SpoolWriter::create(spill_dir_);
      if (!made) return std::unexpected(made.error());
      file_.emplace(std::move(*made));
    }
    auto r = file_->write(file_text_.next(value_));
    value_.clear();
    return r;
  }
  base::IoStatus end_member() {
    flush_escape();
    if (in_value_) {
      std::string name = base::utf8_lossy(name_);
      if (file_) {
        if (auto r = spill(); !r) return r;
        if (auto r = file_->write(file_text_.end()); !r) return r;
        auto done = file_->finish();
        file_.reset();
        if (!done) return std::unexpected(done.error());
        form_.erase(name);
        files_.insert_or_assign(std::move(name), std::move(*done));
      } else {
        if (!base::is_valid_utf8(value_)) value_ = base::utf8_lossy(value_);
        if (auto it = files_.find(name); it != files_.end()) files_.erase(it);
        form_.insert_or_assign(std::move(name), std::move(value_));
      }
    }
    name_.clear();
    value_ = std::string();
    in_value_ = false;
    return {};
  }

  std::string spill_dir_;
  ParamMap form_;
  std::map<std::string, std::shared_ptr<const SpooledBody>, std::less<>> files_;
  std::optional<SpoolWriter> file_;
  LossyPieces file_text_;
  std::string name_, value_, escape_;
  bool in_value_ = false;
};

// Hands the file's bytes to `take` a piece at a time, until it fails.
template <class Take>
base::IoStatus read_pieces(const SpooledBody& body, Take&& take) {
  const int fd = ::open(body.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::last_os_error());
  std::string buf(kReadPiece, '\0');
  std::uint64_t got = 0;
  while (got < body.size()) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const base::IoError e = n < 0 ? base::last_os_error()
                                    : base::io_error(base::IoErrorKind::UnexpectedEof, kShortSpoolText);
      ::close(fd);
      return std::unexpected(e);
    }
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), body.size() - got));
    if (base::IoStatus r = take(std::string_view(buf.data(), size)); !r) {
      ::close(fd);
      return r;
    }
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return {};
}

base::IoResult<SpooledForm> read_form(const SpooledBody& body, std::string spill_dir) {
  LossyPieces lossy;
  FormPieces form(std::move(spill_dir));
  if (auto r = read_pieces(body, [&](std::string_view piece) { return form.next(lossy.next(piece)); }); !r)
    return std::unexpected(r.error());
  if (auto r = form.next(lossy.end()); !r) return std::unexpected(r.error());
  return form.end();
}

}  // namespace

std::string spool_dir_of(const std::string& db_path) {
  const std::filesystem::path dir = std::filesystem::path(db_path).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

void remove_spool_leftovers(const std::string& dir) {
  // Only names this file gives: the prefix, the random part in hex, the suffix.
  const auto ours = [](std::string_view name) {
    if (!name.starts_with(kSpoolPrefix) || !name.ends_with(kSpoolSuffix)) return false;
    const std::string_view middle = name.substr(kSpoolPrefix.size(), name.size() - kSpoolPrefix.size() - kSpoolSuffix.size());
    return middle.size() == 2 * kNameRandomBytes &&
           std::all_of(middle.begin(), middle.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  };
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (ours(it->path().filename().string()) && it->symlink_status(kind).type() == std::filesystem::file_type::regular) {
      (void)platform::file_calls().unlink(it->path().c_str());
    }
  }
}

SpooledBody::~SpooledBody() { (void)platform::file_calls().unlink(path_.c_str()); }

base::IoResult<std::string> read_spooled_body(const SpooledBody& body) {
  std::string out;
  out.reserve(static_cast<std::size_t>(body.size()));
  if (auto r = read_pieces(body, [&](std::string_view piece) -> base::IoStatus {
        out.append(piece);
        return {};
      });
      !r)
    return std::unexpected(r.error());
  return out;
}

base::IoResult<ParamMap> read_spooled_form(const SpooledBody& body) {
  auto form = read_form(body, std::string());
  if (!form) return std::unexpected(form.error());
  return std::move(form->values);
}

base::IoResult<SpooledForm> read_spooled_form_files(const SpooledBody& body) {
  return read_form(body, std::filesystem::path(body.path()).parent_path().string());
}

base::IoResult<MappedBody> MappedBody::map(std::shared_ptr<const SpooledBody> body) {
  const auto size = static_cast<std::size_t>(body->size());
  if (size == 0) return MappedBody(std::move(body), nullptr, 0);
  const int fd = ::open(body->path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::last_os_error());
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const base::IoError e = base::last_os_error();
  ::close(fd);
  if (addr == MAP_FAILED) return std::unexpected(e);
  return MappedBody(std::move(body), addr, size);
}

MappedBody::MappedBody(MappedBody&& o) noexcept : body_(std::move(o.body_)), addr_(o.addr_), size_(o.size_) {
  o.addr_ = nullptr;
  o.size_ = 0;
}

MappedBody::~MappedBody() {
  if (addr_) ::munmap(addr_, size_);
}

base::IoResult<SpoolWriter> SpoolWriter::create(const std::string& dir) {
  for (int i = 0; i < kCreateTries; ++i) {
    auto name = crypto::random_hex(kNameRandomBytes);
    if (!name) return std::unexpected(base::io_error(kNoRandomText));
    const std::string path =
        (std::filesystem::path(dir) / (std::string(kSpoolPrefix) + *name + std::string(kSpoolSuffix))).string();
    const int fd = platform::file_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
  if (fd_ >= 0) (void)platform::file_calls().close(fd_);
  if (!path_.empty()) (void)platform::file_calls().unlink(path_.c_str());
}

base::IoStatus SpoolWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = platform::file_calls().write(fd_, bytes.data(), bytes.size());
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
  if (platform::file_calls().close(fd) != 0) return std::unexpected(base::last_os_error());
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

LargeUpload::~LargeUpload() {
  if (bytes_ == 0 && key_.empty()) return;  // moved from
  LargeUploads& u = large_uploads();
  std::lock_guard lk(u.m);
  u.bytes -= bytes_;
  if (!key_.empty()) u.sessions.erase(key_);
}

std::optional<LargeUpload> start_large_upload(std::string session_key, std::uint64_t bytes) {
  LargeUploads& u = large_uploads();
  {
    std::lock_guard lk(u.m);
    if (bytes > kLargeUploadBytes - u.bytes) return std::nullopt;
    if (!session_key.empty() && !u.sessions.insert(session_key).second) return std::nullopt;
    u.bytes += bytes;
  }
  return LargeUpload(std::move(session_key), bytes);
}

int uploads_running() {
  Turns& t = turns();
  std::lock_guard lk(t.m);
  return t.taken;
}

}  // namespace http
