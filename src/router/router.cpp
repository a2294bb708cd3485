#include "router/router.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "web/answers.h"
#include "web/console_page.h"
#include "web/params.h"
#include "web/text.h"

namespace router {
namespace {

using namespace std::chrono_literals;

constexpr auto kIoTimeout = 5s;
constexpr std::size_t kReaderBuffer = 8192;
constexpr std::size_t kMaxLine = 8192;
constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::uint64_t kBodyCap = 65536;
constexpr std::size_t kBodyChunk = 16384;

constexpr std::string_view kInvalidRequestText = "Invalid request";
constexpr std::string_view kHeadersTooLargeText = "Headers too large";
constexpr std::string_view kInvalidHeaderText = "Invalid header";
constexpr std::string_view kDuplicateHeaderText = "Duplicate header";
constexpr std::string_view kTransferEncodingText = "Unsupported transfer encoding";
constexpr std::string_view kBodyTooLargeText = "Body too large";
constexpr std::string_view kHeadersTooLargeStatus = "431 Request Header Fields Too Large";
constexpr std::string_view kBodyTooLargeStatus = "413 Content Too Large";
constexpr std::string_view kNotFoundText = "not found";

// Reads through one buffer so that bytes that came with the headers serve the body.
class BufferedReader {
 public:
  explicit BufferedReader(web::Stream& s) : s_(s), buf_(kReaderBuffer, '\0') {}

  // One line with its line feed, at most `limit` bytes; shorter without a line feed at the end
  // of the stream or when the limit cut it.
  std::expected<std::string, web::IoError> line(std::size_t limit) {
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
  std::expected<std::string, web::IoError> exactly(std::uint64_t n) {
    std::string out;
    while (out.size() < n) {
      if (pos_ == len_ && !fill()) return std::unexpected(err_);
      if (len_ == 0) return std::unexpected(web::IoError{0, "unexpected end of stream"});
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
    auto got = s_.read(buf_.data(), buf_.size());
    if (!got) {
      err_ = got.error();
      return false;
    }
    pos_ = 0;
    len_ = *got;
    return true;
  }

  web::Stream& s_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  web::IoError err_;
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

// Reads the request; a refusal is answered here and comes back as nullopt with no error.
std::expected<std::optional<HttpRequest>, web::IoError> read_request(web::Stream& conn, BufferedReader& in) {
  const auto refuse = [&](std::string_view status, std::string_view text) -> std::expected<std::optional<HttpRequest>, web::IoError> {
    (void)web::write_response([&](std::string_view b) { return conn.write_all(b); }, status, web::kContentPlain, text);
    return std::optional<HttpRequest>{};
  };
  auto first = in.line(kMaxLine + 1);
  if (!first) return std::unexpected(first.error());
  if (first->size() > kMaxLine || !ends_with_lf(*first)) return refuse(web::kStatusBadRequest, kInvalidRequestText);
  HttpRequest req;
  const auto t = tokens(*first);
  req.method = t.size() > 0 ? std::string(t[0]) : "GET";
  req.target = t.size() > 1 ? std::string(t[1]) : "/";

  std::size_t total = 0;
  for (;;) {
    auto line = in.line(kMaxLine + 1);
    if (!line) return std::unexpected(line.error());
    if (line->empty() || *line == "\r\n" || *line == "\n") break;
    if (line->size() > kMaxLine || total + line->size() > kMaxHeaderBytes || !ends_with_lf(*line))
      return refuse(kHeadersTooLargeStatus, kHeadersTooLargeText);
    total += line->size();
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) return refuse(web::kStatusBadRequest, kInvalidHeaderText);
    std::string name = web::ascii_lower(web::trim_ascii(std::string_view(*line).substr(0, colon)));
    std::string value(web::trim_ascii(std::string_view(*line).substr(colon + 1)));
    if (!req.headers.emplace(std::move(name), std::move(value)).second)
      return refuse(web::kStatusBadRequest, kDuplicateHeaderText);
  }
  if (req.headers.contains("transfer-encoding")) return refuse(web::kStatusBadRequest, kTransferEncodingText);
  std::uint64_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    auto n = web::parse_u64(it->second);
    if (!n || *n > kBodyCap) return refuse(kBodyTooLargeStatus, kBodyTooLargeText);
    length = *n;
  }
  auto body = in.exactly(length);
  if (!body) return std::unexpected(body.error());
  req.body_bytes = std::move(*body);
  req.body_text = web::utf8_lossy(req.body_bytes);
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  return std::optional<HttpRequest>(std::move(req));
}

}  // namespace

web::IoStatus serve_connection(std::unique_ptr<web::Stream> conn, const std::string&) {
  if (auto s = conn->set_read_timeout(kIoTimeout); !s) return s;
  if (auto s = conn->set_write_timeout(kIoTimeout); !s) return s;
  BufferedReader in(*conn);
  auto req = read_request(*conn, in);
  if (!req) return std::unexpected(req.error());
  if (!*req) return {};
  const auto write = [&](std::string_view b) { return conn->write_all(b); };
  if ((*req)->method == "GET" && (*req)->path == "/")
    return web::write_response(write, web::kStatusOk, web::kContentHtml, web::console_page());
  return web::write_response(write, web::kStatusNotFound, web::kContentPlainUtf8, kNotFoundText);
}

}  // namespace router
