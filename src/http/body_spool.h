// Request bodies too large to keep in memory: they are written to a temporary file beside the
// database while they arrive and read back from it a piece at a time, and only a few large
// bodies are read and worked on at once, so that what one client sends costs the server disk for
// a while, never much memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "http/params.h"

namespace http {

// A body longer than this is kept in a file instead of memory.
inline constexpr std::uint64_t kSpoolAbove = 1048576;
inline constexpr int kUploadsAtOnce = 2;
// A body longer than this goes to a temporary file while it arrives, and once it is whole its
// request takes one of the kUploadsAtOnce turns and keeps it until its handler has ended: what a
// handler makes of a large body (a parsed document, decoded rows) costs far more memory than the
// body itself, while a body still arriving costs only disk, so a slow sender holds no turn.
inline constexpr std::uint64_t kTurnAbove = 65536;

// The folder of the database at `db_path`, where large bodies are spooled.
std::string spool_dir_of(const std::string& db_path);
// Removes the spool files left in `dir` by a run that ended while they were in use (a crash
// mid-upload): called at start, before any request can spool. What cannot be removed stays.
void remove_spool_leftovers(const std::string& dir);

// A body that arrived whole in its temporary file. The file goes when the last holder drops it.
class SpooledBody {
 public:
  SpooledBody(std::string path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  ~SpooledBody();
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  std::uint64_t size_ = 0;
};

// The whole body back from its file, for a route that must read all of it at once.
base::IoResult<std::string> read_spooled_body(const SpooledBody& body);
// The URL-encoded form in the file, parsed while it is read: the same map as parse_query of the
// whole body as lossy UTF-8, without the whole body in memory.
base::IoResult<ParamMap> read_spooled_form(const SpooledBody& body);

// A form whose long values stay on disk: each value over kSpoolAbove bytes, decoded, in a file
// of its own beside the body's. A name is in one of the two maps, with its last value.
struct SpooledForm {
  ParamMap values;
  std::map<std::string, std::shared_ptr<const SpooledBody>, std::less<>> files;
};
// read_spooled_form with the long values left in their files.
base::IoResult<SpooledForm> read_spooled_form_files(const SpooledBody& body);

// A spooled file's bytes mapped read-only: a page is read from disk when first looked at, so the
// part of a long value that nobody looks at costs no memory. Keeps its file while it lives.
class MappedBody {
 public:
  static base::IoResult<MappedBody> map(std::shared_ptr<const SpooledBody> body);
  MappedBody(MappedBody&& o) noexcept;
  MappedBody& operator=(MappedBody&&) = delete;
  MappedBody(const MappedBody&) = delete;
  ~MappedBody();
  std::string_view text() const { return {static_cast<const char*>(addr_), size_}; }

 private:
  MappedBody(std::shared_ptr<const SpooledBody> body, void* addr, std::size_t size)
      : body_(std::move(body)), addr_(addr), size_(size) {}
  std::shared_ptr<const SpooledBody> body_;
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

// A temporary file being filled; removed unless `finish` hands it on.
class SpoolWriter {
 public:
  // A new file of its own in `dir`, readable by this user only.
  static base::IoResult<SpoolWriter> create(const std::string& dir);
  SpoolWriter(SpoolWriter&& o) noexcept;
  SpoolWriter& operator=(SpoolWriter&&) = delete;
  SpoolWriter(const SpoolWriter&) = delete;
  ~SpoolWriter();

  base::IoStatus write(std::string_view bytes);
  // Closes the file (its bytes on disk) and hands it over.
  base::IoResult<std::shared_ptr<const SpooledBody>> finish();
  const std::string& path() const { return path_; }

 private:
  SpoolWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
};

// One of the kUploadsAtOnce turns; given back when dropped.
class UploadTurn {
 public:
  UploadTurn() = default;
  UploadTurn(UploadTurn&& o) noexcept : held_(o.held_) { o.held_ = false; }
  UploadTurn& operator=(UploadTurn&&) = delete;
  UploadTurn(const UploadTurn&) = delete;
  ~UploadTurn();

 private:
  friend std::optional<UploadTurn> take_upload_turn(std::chrono::milliseconds wait);
  explicit UploadTurn(bool held) : held_(held) {}
  bool held_ = false;
};

// A large body from its head until its request ends: its session's one large upload at a time,
// and its share of kLargeUploadBytes, the bytes of large bodies that may be arriving or worked on
// at once (their files cost disk while they wait for no turn). Given back when dropped.
inline constexpr std::uint64_t kLargeUploadBytes = 536870912;
class LargeUpload {
 public:
  LargeUpload(LargeUpload&& o) noexcept : key_(std::move(o.key_)), bytes_(o.bytes_) { o.bytes_ = 0, o.key_.clear(); }
  LargeUpload& operator=(LargeUpload&&) = delete;
  LargeUpload(const LargeUpload&) = delete;
  ~LargeUpload();

 private:
  friend std::optional<LargeUpload> start_large_upload(std::string session_key, std::uint64_t bytes);
  LargeUpload(std::string key, std::uint64_t bytes) : key_(std::move(key)), bytes_(bytes) {}
  std::string key_;
  std::uint64_t bytes_ = 0;
};
// A large body of `bytes` from the session that `session_key` names (a value of its own, such as
// its CSRF token; empty for none); none while another of that session's still arrives or runs,
// or when the bytes would pass kLargeUploadBytes.
std::optional<LargeUpload> start_large_upload(std::string session_key, std::uint64_t bytes);

// Waits at most `wait` for a free turn; none when every turn stayed taken.
std::optional<UploadTurn> take_upload_turn(std::chrono::milliseconds wait);
// Turns taken now.
int uploads_running();

}  // namespace http
