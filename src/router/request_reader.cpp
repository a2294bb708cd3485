#include "router/request_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "auth/sessions.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/answers.h"
#include "http/body_spool.h"
#include "net/connection_drain.h"
#include "net/status_lines.h"
#include "http/params.h"
#include "platform/clock.h"

namespace router {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kReaderBuffer = 8192;
constexpr std::size_t kBodyChunk = 16384;

constexpr std::string_view kInvalidRequestText = "Invalid request";
constexpr std::string_view kHeadersTooLargeText = "Headers too large";
constexpr std::string_view kInvalidHeaderText = "Invalid header";
constexpr std::string_view kTransferEncodingText = "Unsupported transfer encoding";
constexpr std::string_view kBodyTooLargeText = "Body too large";
constexpr std::string_view kVersionText = "HTTP version not supported";
constexpr std::string_view kVersionStatus = "505 HTTP Version Not Supported";
constexpr std::string_view kSpoolFailedText = "無法暫存上傳的資料，未執行操作";
constexpr const char* kSpoolFailedLine = "上傳資料無法寫入暫存檔（{}）：{}\n";
constexpr const char* kDeadlineText = "request deadline passed";
constexpr const char* kCutHeadText = "the connection ended inside the request head";

bool ends_with_lf(const std::string& s) { return !s.empty() && s.back() == '\n'; }

bool plain_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_empty_line(std::string_view line) { return line == "\r\n" || line == "\n"; }

// A line without its line end (CR LF, or a lone LF).
std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_tchar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// NUL, a carriage return or a line feed inside a line: one reader may end the line there and
// another not, and that difference is how requests are smuggled.
bool has_line_breaker(std::string_view s) { return s.find_first_of(std::string_view("\0\r\n", 3)) != s.npos; }

// method SP target SP HTTP/d.d, nothing more, nothing less.
struct RequestLine {
  std::string_view method, target;
  int major = 0;
};
std::optional<RequestLine> parse_request_line(std::string_view line) {
  const std::size_t a = line.find(' ');
  if (a == line.npos) return std::nullopt;
  const std::size_t b = line.find(' ', a + 1);
  if (b == line.npos || line.find(' ', b + 1) != line.npos) return std::nullopt;
  RequestLine r{line.substr(0, a), line.substr(a + 1, b - a - 1)};
  const std::string_view version = line.substr(b + 1);
  if (!is_token(r.method) || r.target.empty()) return std::nullopt;
  for (char c : r.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || !version.starts_with("HTTP/") || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7]))
    return std::nullopt;
  r.major = version[5] - '0';
  return r;
}

// Bodies arriving now, by their session's cookie value or their account ("account:" and its id).
std::mutex g_arriving_mu;
std::map<std::string, int, std::less<>> g_arriving;

std::string account_sender(std::int64_t account) { return "account:" + std::to_string(account); }

}  // namespace

// One of a sender's few bodies arriving at once; given back when dropped.
struct BodyRoom {
  // None when the sender has `most` of them already.
  static std::unique_ptr<BodyRoom> take(std::string sender, int most) {
    std::lock_guard lock(g_arriving_mu);
    int& n = g_arriving[sender];
    if (n >= most) return nullptr;
    ++n;
    return std::unique_ptr<BodyRoom>(new BodyRoom{std::move(sender)});
  }
  ~BodyRoom() {
    std::lock_guard lock(g_arriving_mu);
    auto it = g_arriving.find(sender);
    if (--it->second == 0) g_arriving.erase(it);
  }
  std::string sender;
};

namespace {

}  // namespace

// Reads through one buffer so that bytes that came with the headers serve the body. Every read
// ends by the deadline: when less time is left than the per-read time-out, the socket's time-out
// is shortened to what is left (on the fast path the deadline is far and no call is made).
class BufferedReader {
 public:
  explicit BufferedReader(net::Stream& s) : s_(s), buf_(kReaderBuffer, '\0') {}

  // The per-read time-out the connection has now.
  void set_io_timeout(milliseconds t) { io_timeout_ = applied_ = t; }
  void set_deadline(Clock::time_point t) { deadline_ = t; }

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

  // Bytes at hand without a wait for the network: in the buffer, or read ahead by the stream.
  std::size_t at_hand() const { return len_ - pos_ + s_.read_ahead(); }

  // Up to `max` bytes, from the buffer or the next read; empty at the end of the stream.
  std::expected<std::string_view, base::IoError> some(std::uint64_t max) {
    if (pos_ == len_ && !fill()) return std::unexpected(err_);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len_ - pos_, max));
    std::string_view out(buf_.data() + pos_, take);
    pos_ += take;
    return out;
  }

 private:
  bool fit_timeout() {
    const auto left = deadline_ - platform::steady_now();
    if (left <= Clock::duration::zero()) {
      err_ = base::io_error(base::IoErrorKind::TimedOut, kDeadlineText);
      return false;
    }
    const milliseconds want = std::min(io_timeout_, std::max(milliseconds(1), std::chrono::ceil<milliseconds>(left)));
    if (want == applied_) return true;
    if (auto s = s_.set_read_timeout(want); !s) {
      err_ = s.error();
      return false;
    }
    applied_ = want;
    return true;
  }

  bool fill() {
    for (;;) {
      if (!fit_timeout()) return false;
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

  net::Stream& s_;
  std::string buf_;
  std::size_t pos_ = 0, len_ = 0;
  milliseconds io_timeout_ = kIoTimeout, applied_ = kIoTimeout;
  Clock::time_point deadline_ = Clock::time_point::max();
  base::IoError err_;
};

RouteLimits row_limits(const api::HttpRequest& head) {
  const Route* row = find_route(head);
  if (!row) return {};
  RouteLimits limits = row->limits;
  if (!limits.cap_with_query && head.target != head.path) limits.body_cap = std::min(limits.body_cap, kDefaultBodyCap);
  return limits;
}

std::optional<api::HttpRequest> request_of_line(std::string_view line) {
  const auto parsed = parse_request_line(without_line_end(line));
  if (!parsed) return std::nullopt;
  api::HttpRequest req;
  req.method = std::string(parsed->method);
  req.target = std::string(parsed->target);
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  return req;
}

RequestReader::RequestReader(net::Stream& conn, Clock::time_point connected, std::string spool_dir)
    : conn_(conn), connected_(connected), spool_dir_(std::move(spool_dir)), in_(std::make_unique<BufferedReader>(conn)) {}

RequestReader::~RequestReader() = default;

base::IoStatus RequestReader::refuse(std::string_view status, std::string_view content_type, std::string_view text,
                                     std::string_view extra_headers) {
  http::WriteAll write = [&](std::string_view b) { return conn_.write_all(b); };
  if (head_only_) write = http::without_body(std::move(write));
  (void)http::write_response(write, status, content_type, text, extra_headers);
  net::drain_in_background(conn_.fd());
  body_read_ = true;  // nothing left to drain
  return {};
}

std::expected<std::optional<api::HttpRequest>, base::IoError> RequestReader::head(const LimitsOf& limits_of) {
  using Read = std::expected<std::optional<api::HttpRequest>, base::IoError>;
  const auto refused = [&](std::string_view status, std::string_view text) -> Read {
    (void)refuse(status, http::kContentPlain, text);
    return std::optional<api::HttpRequest>{};
  };
  in_->set_deadline(connected_ + kHeadDeadline);
  auto first = in_->line(kMaxLine + 1);
  if (!first) return std::unexpected(first.error());
  // One empty line before the request line is tolerated, as clients may send one after a body.
  if (is_empty_line(*first)) {
    first = in_->line(kMaxLine + 1);
    if (!first) return std::unexpected(first.error());
  }
  if (first->size() > kMaxLine || !ends_with_lf(*first)) return refused(http::kStatusBadRequest, kInvalidRequestText);
  const auto request_line = parse_request_line(without_line_end(*first));
  if (!request_line) return refused(http::kStatusBadRequest, kInvalidRequestText);
  if (request_line->major != 1) return refused(kVersionStatus, kVersionText);
  api::HttpRequest req = *request_of_line(*first);
  head_only_ = req.method == "HEAD";
  if (head_only_) req.method = "GET";
  // The rules of the route that will serve it: its body cap, its time-outs, its body form.
  limits_ = limits_of(req);
  if (limits_.long_io) {
    if (auto s = conn_.set_read_timeout(kLongIoTimeout); !s) return std::unexpected(s.error());
    in_->set_io_timeout(kLongIoTimeout);
  }

  std::size_t total = 0;
  for (;;) {
    // No more is read of a line than the limits leave, so that a line or a block past them is
    // refused as soon as its bytes arrive; the blank line that ends the block always fits.
    auto line = in_->line(std::max<std::size_t>(2, std::min(kMaxLine, kMaxHeaderBytes - total) + 1));
    if (!line) return std::unexpected(line.error());
    // A head cut off before its blank line is no request: nothing of it is carried out.
    if (line->empty()) return std::unexpected(base::io_error(base::IoErrorKind::UnexpectedEof, kCutHeadText));
    if (is_empty_line(*line)) break;
    if (line->size() > kMaxLine || total + line->size() > kMaxHeaderBytes || !ends_with_lf(*line))
      return refused(http::kStatusHeadersTooLarge, kHeadersTooLargeText);
    total += line->size();
    // A proxy in front may read a malformed line differently, and that difference is how
    // requests are smuggled: a line led by white space (a folded continuation, or a first field
    // hidden behind the request line), a name that is no token (white space before the colon,
    // or no name at all), and NUL or a carriage return inside the line are all refused.
    const std::string_view field = without_line_end(*line);
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) return refused(http::kStatusBadRequest, kInvalidHeaderText);
    const std::string_view raw_name = field.substr(0, colon);
    if (!is_token(raw_name) || has_line_breaker(field)) return refused(http::kStatusBadRequest, kInvalidHeaderText);
    std::string name = base::ascii_lower(raw_name);
    std::string value(base::trim_ascii(field.substr(colon + 1)));
    if (!req.headers.emplace(std::move(name), std::move(value)).second)
      return refused(http::kStatusBadRequest, net::kDuplicateHeaderText);
  }
  if (req.headers.contains("transfer-encoding")) return refused(http::kStatusBadRequest, kTransferEncodingText);
  length_ = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    // Digits only: a signed length may read as a number here but not in front of us.
    const auto n = plain_digits(it->second) ? base::parse_u64(it->second) : std::nullopt;
    if (!n || *n > limits_.body_cap) return refused(http::kStatusContentTooLarge, kBodyTooLargeText);
    length_ = *n;
  }
  return std::optional<api::HttpRequest>(std::move(req));
}

base::IoStatus RequestReader::refuse_busy() {
  return refuse(http::kStatusUnavailable, http::kContentJson, http::envelope(false, http::kBusyText),
                http::kBusyExtraHeaders);
}

bool RequestReader::hold_body_room(const std::string& sender) {
  if (length_ <= in_->at_hand()) return true;
  body_room_ = BodyRoom::take(sender, kBodiesPerSession);
  if (body_room_) {
    const auto account = auth::known_session_account(sender);
    if (!account) return true;
    account_room_ = BodyRoom::take(account_sender(*account), kBodiesPerAccount);
    if (account_room_) return true;
  }
  (void)refuse_busy();
  return false;
}

bool RequestReader::hold_account_room(const std::string& sender, std::int64_t account) {
  auth::remember_session_account(sender, account);
  if (account_room_ || length_ <= in_->at_hand()) return true;
  account_room_ = BodyRoom::take(account_sender(account), kBodiesPerAccount);
  if (account_room_) return true;
  (void)refuse_busy();
  return false;
}

std::expected<bool, base::IoError> RequestReader::body(api::HttpRequest& req, std::string uploader) {
  body_read_ = true;
  const auto body_start = platform::steady_now();
  std::uint64_t got = 0;
  // The body may take kBodyGrace, and then each further byte earns its share of a second at
  // kMinBodyRate: a client that sends slower than that loses the connection.
  const auto next = [&]() {
    in_->set_deadline(body_start + kBodyGrace +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1) * got) / kMinBodyRate);
    return in_->some(length_ - got);
  };
  const auto cut = [] { return std::unexpected(base::io_error(base::IoErrorKind::UnexpectedEof, "unexpected end of stream")); };
  const auto busy = [&] {
    (void)refuse_busy();
    return false;
  };
  if (length_ <= http::kTurnAbove) {
    std::string out;
    if (auto s = invite_body(req); !s) return std::unexpected(s.error());
    while (got < length_) {
      auto chunk = next();
      if (!chunk) return std::unexpected(chunk.error());
      if (chunk->empty()) return cut();
      if (out.capacity() < out.size() + chunk->size())
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(length_, std::max({out.size() + chunk->size(), out.capacity() * 2, kBodyChunk}))));
      out.append(*chunk);
      got += chunk->size();
    }
    req.body_bytes = std::move(out);
    if (!limits_.raw_body) req.body_text = base::utf8_lossy(req.body_bytes);
  } else {
    // A large body: one a session at a time, into a file while it arrives, and the upload turn
    // only once it is whole, for the handler's work, so that a slow sender holds nobody's turn.
    auto upload = http::start_large_upload(std::move(uploader), length_);
    if (!upload) return busy();
    req.large_upload = std::make_shared<const http::LargeUpload>(std::move(*upload));
    const auto spool_failed = [&](const base::IoError& e) {
      std::fputs(fmt::format(kSpoolFailedLine, spool_dir_, e.message).c_str(), stderr);
      (void)refuse(http::kStatusUnavailable, http::kContentJson, http::envelope(false, kSpoolFailedText));
      return false;
    };
    auto file = http::SpoolWriter::create(spool_dir_);
    if (!file) return spool_failed(file.error());
    if (auto s = invite_body(req); !s) return std::unexpected(s.error());
    while (got < length_) {
      auto chunk = next();
      if (!chunk) return std::unexpected(chunk.error());
      if (chunk->empty()) return cut();
      if (auto w = file->write(*chunk); !w) return spool_failed(w.error());
      got += chunk->size();
    }
    auto done = file->finish();
    if (!done) return spool_failed(done.error());
    auto turn = http::take_upload_turn(kUploadTurnWait);
    if (!turn) return busy();
    req.upload_turn = std::make_shared<const http::UploadTurn>(std::move(*turn));
    // A body that fits in memory reaches its handler there, as it would have come.
    if (length_ <= http::kSpoolAbove) {
      auto bytes = http::read_spooled_body(**done);
      if (!bytes) return spool_failed(bytes.error());
      req.body_bytes = std::move(*bytes);
      if (!limits_.raw_body) req.body_text = base::utf8_lossy(req.body_bytes);
    } else {
      req.body_file = std::move(*done);
    }
  }
  body_room_.reset();
  account_room_.reset();
  if (limits_.long_io) {
    (void)conn_.set_read_timeout(kLongIoTimeout);
    (void)conn_.set_write_timeout(kLongIoTimeout);
  }
  return true;
}

base::IoStatus RequestReader::invite_body(const api::HttpRequest& req) {
  if (invited_ || length_ <= in_->at_hand()) return {};
  invited_ = true;
  if (!base::iequals_ascii(req.header("expect"), "100-continue")) return {};
  return conn_.write_interim(kContinueLine);
}

void RequestReader::drain_unread_body() {
  if (body_read_ || length_ == 0) return;
  body_read_ = true;
  net::drain_in_background(conn_.fd());
}

std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(net::Stream& conn) {
  return read_request(conn, row_limits);
}

std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(net::Stream& conn, const LimitsOf& limits_of) {
  std::error_code ec;
  RequestReader reader(conn, platform::steady_now(), std::filesystem::temp_directory_path(ec).string());
  auto head = reader.head(limits_of);
  if (!head || !*head) return head;
  auto body = reader.body(**head);
  if (!body) return std::unexpected(body.error());
  if (!*body) return std::optional<api::HttpRequest>{};
  return head;
}

}  // namespace router
