#include "router/request_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "http/answers.h"
#include "http/params.h"
#include "base/strings.h"

namespace router {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongIoTimeout = 120s;
constexpr std::size_t kReaderBuffer = 8192;
constexpr std::size_t kMaxLine = 8192;
constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::size_t kBodyChunk = 16384;
// After an early refusal, what the client still sends is read and dropped for this long (or up
// to this much), so that closing with unread bytes does not reset the answer away.
constexpr auto kDrainTime = 200ms;
constexpr std::size_t kDrainBytes = 64 * 1024;

constexpr std::string_view kInvalidRequestText = "Invalid request";
constexpr std::string_view kHeadersTooLargeText = "Headers too large";
constexpr std::string_view kInvalidHeaderText = "Invalid header";
constexpr std::string_view kDuplicateHeaderText = "Duplicate header";
constexpr std::string_view kTransferEncodingText = "Unsupported transfer encoding";
constexpr std::string_view kBodyTooLargeText = "Body too large";
constexpr std::string_view kHeadersTooLargeStatus = "431 Request Header Fields Too Large";
constexpr std::string_view kBodyTooLargeStatus = "413 Content Too Large";


// Reads through one buffer so that bytes that came with the headers serve the body.
class BufferedReader {
 public:
  explicit BufferedReader(http::Stream& s) : s_(s), buf_(kReaderBuffer, '\0') {}

  // One line with its line feed, at most `limit` bytes; shorter without a line feed at the end
  // of the stream or when the limit cut it.
  std::expected<std::string, base::IoError> line(std::size_t limit) {
    std::string out;
    while (out.size() < limit) {
      if (pos_ == len_ && !fill()) return std::unexpected(err_);
      if (len_ == 0) break;
      const std::size_t want = std::min(len_ - pos_, limit - out.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', want);
      const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : want;
      out.append(start, take);
      pos_ += take;
      if (lf) break;
    }
    return out;
  }

  // Exactly `n` bytes; the buffer grows as they arrive, never ahead of them.
  std::expected<std::string, base::IoError> exactly(std::uint64_t n) {
    std::string out;
    while (out.size() < n) {
      if (pos_ == len_ && !fill()) return std::unexpected(err_);
      if (len_ == 0) return std::unexpected(base::io_error("unexpected end of stream"));
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len_ - pos_, n - out.size()));
      if (out.capacity() < out.size() + take)
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(n, std::max({out.size() + take, out.capacity() * 2, kBodyChunk}))));
      out.append(buf_.data() + pos_, take);
      pos_ += take;
    }
    return out;
  }

 private:
  bool fill() {
    for (;;) {
      auto got = s_.read(buf_.data(), buf_.size());
      if (!got && got.error().code == EINTR) continue;
      if (!got) {
        err_ = got.error();
        return false;
      }
      pos_ = 0;
      len_ = *got;
      return true;
    }
  }

  http::Stream& s_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  base::IoError err_;
};

bool ends_with_lf(const std::string& s) { return !s.empty() && s.back() == '\n'; }

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

void drain_after_refusal(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kDrainTime;
  std::size_t drained = 0;
  char buf[8192];
  while (drained < kDrainBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

}  // namespace


std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(http::Stream& conn) {
  return read_request(conn, [](const api::HttpRequest& head) {
    const Route* row = find_route(head);
    return row ? row->limits : RouteLimits{};
  });
}

std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(http::Stream& conn, const LimitsOf& limits_of) {
  using Read = std::expected<std::optional<api::HttpRequest>, base::IoError>;
  const auto refuse = [&](std::string_view status, std::string_view text) -> Read {
    (void)http::write_response([&](std::string_view b) { return conn.write_all(b); }, status, http::kContentPlain, text);
    drain_after_refusal(conn.fd());
    return std::optional<api::HttpRequest>{};
  };
  BufferedReader in(conn);
  auto first = in.line(kMaxLine + 1);
  if (!first) return std::unexpected(first.error());
  if (first->size() > kMaxLine || !ends_with_lf(*first)) return refuse(http::kStatusBadRequest, kInvalidRequestText);
  api::HttpRequest req;
  const auto t = tokens(*first);
  req.method = t.size() > 0 ? std::string(t[0]) : "GET";
  req.target = t.size() > 1 ? std::string(t[1]) : "/";
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  // The rules of the route that will serve it: its body cap, its time-outs, its body form.
  const RouteLimits limits = limits_of(req);
  const bool long_io = limits.long_io;
  if (long_io) {
    if (auto s = conn.set_read_timeout(kLongIoTimeout); !s) return std::unexpected(s.error());
  }

  std::size_t total = 0;
  for (;;) {
    auto line = in.line(kMaxLine + 1);
    if (!line) return std::unexpected(line.error());
    if (line->empty() || *line == "\r\n" || *line == "\n") break;
    if (line->size() > kMaxLine || total + line->size() > kMaxHeaderBytes || !ends_with_lf(*line))
      return refuse(kHeadersTooLargeStatus, kHeadersTooLargeText);
    total += line->size();
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) return refuse(http::kStatusBadRequest, kInvalidHeaderText);
    std::string name = base::ascii_lower(base::trim_ascii(std::string_view(*line).substr(0, colon)));
    std::string value(base::trim_ascii(std::string_view(*line).substr(colon + 1)));
    if (!req.headers.emplace(std::move(name), std::move(value)).second)
      return refuse(http::kStatusBadRequest, kDuplicateHeaderText);
  }
  if (req.headers.contains("transfer-encoding")) return refuse(http::kStatusBadRequest, kTransferEncodingText);
  std::uint64_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    auto n = base::parse_u64(it->second);
    if (!n || *n > limits.body_cap) return refuse(kBodyTooLargeStatus, kBodyTooLargeText);
    length = *n;
  }
  auto body = in.exactly(length);
  if (!body) return std::unexpected(body.error());
  req.body_bytes = std::move(*body);
  if (!limits.raw_body) req.body_text = base::utf8_lossy(req.body_bytes);
  if (long_io) {
    (void)conn.set_read_timeout(kLongIoTimeout);
    (void)conn.set_write_timeout(kLongIoTimeout);
  }
  return std::optional<api::HttpRequest>(std::move(req));
}

}  // namespace router
