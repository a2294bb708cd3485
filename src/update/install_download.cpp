#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "cloud/cloud_client.h"
#include "crypto/sha256_stream.h"
#include "platform/file_calls.h"
#include "platform/file_writes.h"
#include "update/install.h"
#include "update/update_status.h"

namespace update {
namespace {

constexpr auto kReadFileText = "無法讀取更新檔：{}";
constexpr std::string_view kDigestMismatchText = "更新檔與簽章內容不符，已拒絕";
constexpr auto kRequestFailedText = "下載更新失敗：{}";
constexpr std::string_view kWrongRangeText = "下載更新失敗：伺服器回的續傳範圍不對，下次從頭下載";
constexpr auto kWriteFileText = "無法寫入更新檔：{}";
constexpr auto kShortBodyText = "下載更新中斷（已收 {}／{} 位元組，下次接著下載）";
constexpr auto kBodyFailedText = "下載更新中斷（已收 {}／{} 位元組，下次接著下載）：{}";
constexpr auto kSaveFileText = "無法保存更新檔：{}";
constexpr auto kRangeHeader = "Range: bytes={}-";
constexpr auto kRangeAnswer = "bytes {}-";
constexpr auto kAuthorizationHeader = "Authorization: {}";
constexpr std::string_view kContentRange = "content-range:";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kDigestChunk = 1048576;
constexpr std::size_t kPartNameDigits = 12;
constexpr long kConnectSeconds = 20;
constexpr auto kHeadLimit = std::chrono::seconds(60);
constexpr long kPartialContent = 206;
constexpr long kRangeNotSatisfiable = 416;
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kProgramFile = 0700;

std::string errno_text(int e) { return std::string(std::strerror(e)); }

std::uint64_t file_length(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

void remove_quietly(const std::string& path) { (void)platform::host_file_writes().remove_file(path); }

// The test authorities, trusted only while a local test service is in force.
std::optional<std::string> test_authorities() {
  if (!cloud::is_local_test_url(cloud::cloud_base_url())) return std::nullopt;
  const char* path = std::getenv(cloud::kTestCaEnv);
  if (!path || !*path) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Transfer {
  CURL* curl = nullptr;
  std::string part_path;
  std::uint64_t size = 0;
  std::uint64_t resume_from = 0;
  std::chrono::steady_clock::time_point started;
  bool head_seen = false;
  bool opened = false;
  int fd = -1;
  std::uint64_t received = 0;  // bytes in the part file
  std::uint64_t body_left = 0;  // what may still be read of the body
  bool limit_reached = false;
  std::optional<std::string> content_range;
  // Why the transfer was ended from inside the callbacks.
  bool wrong_range = false;
  std::optional<std::string> write_error;
};

// Decides, once the head is in, where the body goes: a fresh file unless the server resumed
// at exactly our offset.
bool open_part(Transfer& t) {
  if (t.opened) return true;
  t.opened = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (t.resume_from == 0 || status != kPartialContent) {
    flags |= O_TRUNC;
    t.received = 0;
  } else {
    const std::string wanted = fmt::format(kRangeAnswer, t.resume_from);
    if (!t.content_range || !t.content_range->starts_with(wanted)) {
      t.wrong_range = true;
      return false;
    }
    flags |= O_APPEND;
    t.received = t.resume_from;
  }
  // One more byte than the package may hold, so that a longer body fails on its size.
  t.body_left = t.size - t.received + 1;
  t.fd = platform::file_calls().open(t.part_path.c_str(), flags, kPrivateFile);
  if (t.fd < 0) {
    t.write_error = fmt::format(kWriteFileText, errno_text(errno));
    return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->head_seen = true;
  if (line.size() >= kContentRange.size()) {
    std::string name(line.substr(0, kContentRange.size()));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == kContentRange) {
      auto value = line.substr(kContentRange.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      t->content_range = std::string(value);
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!open_part(*t)) return 0;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, t->body_left));
  std::size_t done = 0;
  while (done < take) {
    ssize_t w = platform::file_calls().write(t->fd, data + done, take - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->write_error = fmt::format(kWriteFileText, errno_text(errno));
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t->received += take;
  t->body_left -= take;
  if (t->size > 0) set_install_progress(static_cast<std::uint32_t>(80 * std::min(t->received, t->size) / t->size));
  if (take < n) {
    t->limit_reached = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_seen && std::chrono::steady_clock::now() - t->started > kHeadLimit) return 1;
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void delete_other_parts(const std::string& staged_path, const std::string& part_path) {
  const std::filesystem::path staged(staged_path);
  const std::string prefix = staged.stem().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(staged.parent_path().empty() ? "." : staged.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(kPartSuffix) && entry.path() != std::filesystem::path(part_path))
      remove_quietly(entry.path().string());
  }
}

}  // namespace

std::string with_extension(const std::string& path, std::string_view extension) {
  std::filesystem::path p(path);
  p.replace_extension(std::string(extension));
  return p.string();
}

base::Outcome<void> verify_download_digest(const std::string& path, const UpdateManifest& manifest) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::refuse(base::RefusalKind::unavailable, fmt::format(kReadFileText, errno_text(errno)));
  crypto::Sha256Stream sha;
  std::vector<char> chunk(kDigestChunk);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::refuse(base::RefusalKind::unavailable, fmt::format(kReadFileText, errno_text(e)));
    }
    if (n == 0) break;
    sha.add(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (total != manifest.size || sha.finish_hex() != manifest.sha256) return base::refuse(base::RefusalKind::unavailable, kDigestMismatchText);
  return {};
}

base::Outcome<void> download_update(const UpdateManifest& manifest, const std::string& staged_path,
                                    const std::optional<std::string>& authorization) {
  if (std::filesystem::exists(staged_path) && verify_download_digest(staged_path, manifest)) return {};
  const std::string part_path =
      with_extension(staged_path, manifest.sha256.substr(0, kPartNameDigits) + std::string(kPartSuffix));
  delete_other_parts(staged_path, part_path);

  Transfer t;
  t.part_path = part_path;
  t.size = manifest.size;
  t.resume_from = file_length(part_path);
  if (t.resume_from >= manifest.size) {
    remove_quietly(part_path);
    t.resume_from = 0;
  }

  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return base::refuse(base::RefusalKind::unavailable, fmt::format(kRequestFailedText, curl_easy_strerror(CURLE_FAILED_INIT)));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return base::refuse(base::RefusalKind::unavailable, fmt::format(kRequestFailedText, curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* c = curl.get();
  t.curl = c;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  if (authorization) add(fmt::format(kAuthorizationHeader, *authorization));
  if (t.resume_from > 0) add(fmt::format(kRangeHeader, t.resume_from));
  const auto authorities = test_authorities();
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, manifest.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // the token never goes to another address
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_blob ca{};
  if (authorities) {
    ca.data = const_cast<char*>(authorities->data());
    ca.len = authorities->size();
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  }
  t.started = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(c);
  auto close_part = [&] {
    if (t.fd >= 0) (void)platform::file_calls().close(t.fd);
    t.fd = -1;
  };
  auto text_of = [&] { return std::string(error_text[0] ? error_text : curl_easy_strerror(rc)); };

  if (t.wrong_range) {
    close_part();
    remove_quietly(part_path);
    return base::refuse(base::RefusalKind::unavailable, kWrongRangeText);
  }
  if (t.write_error) {
    close_part();
    return base::refuse(base::RefusalKind::unavailable, *t.write_error);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !t.limit_reached) {
    close_part();
    if (rc == CURLE_HTTP_RETURNED_ERROR || !t.opened) {
      if (status == kRangeNotSatisfiable) remove_quietly(part_path);
      return base::refuse(base::RefusalKind::unavailable, fmt::format(kRequestFailedText, text_of()));
    }
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kBodyFailedText, t.received, manifest.size, text_of()));
  }
  // An empty body calls no write: the part file is still made (or truncated) here.
  if (!open_part(t)) {
    close_part();
    if (t.wrong_range) {
      remove_quietly(part_path);
      return base::refuse(base::RefusalKind::unavailable, kWrongRangeText);
    }
    return base::refuse(base::RefusalKind::unavailable, t.write_error.value_or(std::string()));
  }
  if (platform::file_calls().fsync(t.fd) != 0) {
    int e = errno;
    close_part();
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kSaveFileText, errno_text(e)));
  }
  close_part();
  if (t.received < manifest.size) return base::refuse(base::RefusalKind::unavailable, fmt::format(kShortBodyText, t.received, manifest.size));
  if (auto ok = verify_download_digest(part_path, manifest); !ok) {
    remove_quietly(part_path);
    return ok;
  }
  if (auto moved = platform::file_writes().replace_file(part_path, staged_path); !moved)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kSaveFileText, moved.error().text));
  // The staged program is run once before the hand-off.
  ::chmod(staged_path.c_str(), kProgramFile);
  return {};
}

}  // namespace update
