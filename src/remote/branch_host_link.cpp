#include "remote/branch_host_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/net_address.h"
#include "base/parse.h"
#include "branch/link_messages.h"
#include "branch/websocket.h"
#include "cloud/cloud_client.h"
#include "crypto/random.h"
#include "platform/clock.h"
#include "remote/branch_relay.h"
#include "xlsx/base64.h"

namespace remote {
namespace {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kConnectingText = "正在連到總公司 ";
constexpr std::string_view kBadHqText = "總公司網址格式不對";
constexpr std::string_view kNoSuchHostText = "找不到總公司（{}），請確認這台可以上網";
constexpr std::string_view kNoAddressText = "找不到總公司";
constexpr std::string_view kCannotConnectText = "連不上總公司";
constexpr std::string_view kLinkBrokeText = "連線中斷";
constexpr std::string_view kNoHeadText = "總公司沒有回應（TLS 或網路問題）";
constexpr std::string_view kBadAcceptText = "總公司的回應不正確（中間可能有其他設備改寫連線）";
constexpr std::string_view kUnauthorisedText =
    "總公司不接受這台：可能已在總公司解除配對、停用或刪除這家分店。請到總公司確認，必要時重新配對";
constexpr std::string_view kNoBranchLinkText = "總公司沒有開啟分店連線（或網址不是總公司）";
constexpr std::string_view kLinksFullText = "總公司的分店連線已滿";
constexpr std::string_view kOddStatusText = "總公司回應異常（{}）";
constexpr std::string_view kBadFrameText = "總公司送來無法辨識的資料";
constexpr std::string_view kClosedByHqText = "總公司關閉了連線";
constexpr std::string_view kNoWelcomeText = "總公司沒有回應招呼";
constexpr std::string_view kOddWelcomeText = "總公司的回應無法辨識";
constexpr std::string_view kRejectedText = "總公司拒絕連線";
constexpr std::string_view kNoPongText = "總公司 {} 秒沒有回應心跳";
constexpr std::string_view kUpgradeRequest =
    "GET /branch/v1/link HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer {}\r\n"
    "User-Agent: orvi-access-branch/{}\r\n\r\n";
constexpr std::string_view kHeartbeatPayload = "hb";

constexpr std::chrono::seconds kConnectLimit{10};
constexpr std::chrono::seconds kHeadLimit{10};
constexpr std::chrono::seconds kWelcomeLimit{10};
constexpr std::chrono::seconds kPongLimit{10};
constexpr std::chrono::seconds kWriteLimit{10};
// How long the host reads on after its close frame for the head office to end the connection.
constexpr std::chrono::seconds kCloseLinger{2};
constexpr std::chrono::seconds kHeartbeat{kBranchHeartbeatSecs};
// One pass of the connected loop waits at most this long for the head office.
constexpr std::chrono::milliseconds kReadLimit{20};
constexpr std::size_t kMaxHead = 16384;
constexpr std::size_t kHeadRead = 2048;
constexpr std::size_t kFrameRead = 8192;

// What one read gave: bytes, a time-out of the 20 ms read limit, or the end of the link.
struct LinkRead {
  std::size_t n = 0;
  bool timed_out = false;
  bool failed = false;  // an error or the peer's close
};

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// One socket, plain or under TLS; owns and closes it.
class LinkConn {
 public:
  explicit LinkConn(int fd) : fd_(fd) {}
  ~LinkConn() {
    ssl_.reset();
    ctx_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  LinkConn(const LinkConn&) = delete;
  LinkConn& operator=(const LinkConn&) = delete;

  // Sets up the client; the handshake itself runs with the first write.
  std::optional<std::string> start_tls(const std::string& host, bool host_is_ip) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return tls_error();
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) return tls_error();
    add_test_authorities(ctx_.get());
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) return tls_error();
    if (host_is_ip) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return tls_error();
    } else {
      if (SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1 || SSL_set1_host(ssl_.get(), host.c_str()) != 1)
        return tls_error();
    }
    SSL_set_connect_state(ssl_.get());
    return std::nullopt;
  }

  bool write_all(std::string_view bytes) {
    // The handshake runs inside the first write and meets the 20 ms read limit: retried, but
    // only within the write limit.
    const auto until = Clock::now() + kWriteLimit;
    while (!bytes.empty()) {
      if (ssl_) {
        const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) {
          const int e = SSL_get_error(ssl_.get(), n);
          ERR_clear_error();
          if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && Clock::now() < until) continue;
          return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  // Waits up to the 20 ms read limit for bytes, or less when `wake_fd` (a reply to send)
  // becomes readable first, which counts as a time-out.
  LinkRead read_into(std::string& buffer, std::size_t at_most, int wake_fd = -1) {
    if (!(ssl_ && SSL_pending(ssl_.get()) > 0)) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int ready = ::poll(p, 2, static_cast<int>(kReadLimit.count()));
      if (ready == 0 || (ready > 0 && p[0].revents == 0)) return LinkRead{.timed_out = true};
    }
    const std::size_t old = buffer.size();
    buffer.resize(old + at_most);
    LinkRead out;
    if (ssl_) {
      const int n = SSL_read(ssl_.get(), buffer.data() + old, static_cast<int>(at_most));
      if (n > 0) {
        out.n = static_cast<std::size_t>(n);
      } else {
        const int e = SSL_get_error(ssl_.get(), n);
        const bool would_block = errno == EAGAIN || errno == EWOULDBLOCK;
        out.timed_out = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || (e == SSL_ERROR_SYSCALL && would_block);
        out.failed = !out.timed_out;
        ERR_clear_error();
      }
    } else {
      const ssize_t n = ::recv(fd_, buffer.data() + old, at_most, 0);
      if (n > 0) {
        out.n = static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        out.timed_out = true;
      } else {
        out.failed = true;
      }
    }
    buffer.resize(old + out.n);
    return out;
  }

  // Every frame this side sends is masked with a fresh key.
  bool send_frame(std::uint8_t opcode, std::string_view payload) {
    std::uint32_t mask = 0;
    (void)crypto::fill_random(&mask, sizeof mask);
    return write_all(branch::encode_websocket_frame(opcode, payload, mask));
  }

 private:
  static std::string tls_error() {
    const unsigned long code = ERR_get_error();
    char text[256] = "TLS";
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
  }
  // The test authorities, only while a local test service is in force (as the cloud client).
  static void add_test_authorities(SSL_CTX* ctx) {
    if (!cloud::is_local_test_url(cloud::cloud_base_url())) return;
    const char* path = std::getenv(cloud::kTestCaEnv);
    if (!path || !*path) return;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (FILE* f = std::fopen(path, "rb")) {
      while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        (void)X509_STORE_add_cert(store, cert);
        X509_free(cert);
      }
      std::fclose(f);
    }
    ERR_clear_error();
  }

  int fd_ = -1;
  std::unique_ptr<SSL_CTX, SslFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

struct Target {
  bool https = true;
  std::string authority;
  std::string host;
  std::uint16_t port = 0;
};

// "scheme://authority"; a bracketed IPv6 host is the text inside the brackets.
std::optional<Target> split_hq(std::string_view hq) {
  const std::size_t sep = hq.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = hq.substr(0, sep);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  Target t;
  t.https = scheme == "https";
  t.authority = std::string(hq.substr(sep + 3));
  std::string_view a = t.authority;
  t.port = t.https ? 443 : 80;
  const std::size_t colon = a.rfind(':');
  std::string_view host = a;
  if (colon != std::string_view::npos && (!a.starts_with('[') || a.substr(0, colon).ends_with(']'))) {
    if (auto port = base::parse_u16(a.substr(colon + 1)); port && !a.substr(colon + 1).starts_with('+')) {
      t.port = *port;
      host = a.substr(0, colon);
    }
  }
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  t.host = std::string(host);
  return t;
}

bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

// A connected socket within the time limit, or the run's end.
std::variant<int, LinkEnd> connect_to(const Target& t) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(t.port);
  const int rc = ::getaddrinfo(t.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return LinkRetry{fmt::format(kNoSuchHostText, t.host)};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  if (!found) return LinkRetry{std::string(kNoAddressText)};
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  if (fd < 0) return LinkRetry{std::string(kCannotConnectText)};
  bool up = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  if (!up && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kConnectLimit).count())) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      up = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  if (!up) {
    ::close(fd);
    return LinkRetry{std::string(kCannotConnectText)};
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval read_limit{0, static_cast<suseconds_t>(kReadLimit.count() * 1000)};
  timeval write_limit{kWriteLimit.count(), 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  return fd;
}

std::string random_key() {
  std::string bytes(16, '\0');
  (void)crypto::fill_random(bytes.data(), bytes.size());
  return xlsx::base64_encode(bytes);
}

std::string without_https(std::string_view hq) {
  if (hq.starts_with(kHttpsPrefix)) hq.remove_prefix(kHttpsPrefix.size());
  return std::string(hq);
}

LinkEnd retry(std::string_view text) { return LinkRetry{std::string(text)}; }
LinkEnd refused(std::string_view text) { return LinkRefused{std::string(text)}; }

// After its close frame the host writes nothing more, and reads and lets go what the head office
// still sends (the rest of a refused frame, its own close) until the head office ends the
// connection, as the server of the two does first, or a moment has passed: closing a socket with
// bytes unread resets the connection, which can destroy the close frame on its way.
void close_link(LinkConn& conn, std::string_view payload) {
  if (!conn.send_frame(branch::kOpClose, payload)) return;
  const auto until = Clock::now() + kCloseLinger;
  std::string scrap;
  while (Clock::now() < until) {
    scrap.clear();
    if (conn.read_into(scrap, kFrameRead).failed) return;
  }
}

// A fault in the head office's frames ends the link with the close status that names it.
LinkEnd bad_frames(LinkConn& conn, const base::IoError& fault) {
  close_link(conn, branch::close_payload(branch::close_status_for(fault)));
  return retry(kBadFrameText);
}

// The head office's close is answered with its status (none when it gave none) before the link
// is let go.
LinkEnd closed_by_hq(LinkConn& conn, const branch::Frame& close) {
  const auto status = branch::close_status_of(close.payload);
  close_link(conn, status ? branch::close_payload(*status) : std::string());
  return retry(kClosedByHqText);
}

// The 101 answer of RFC 6455: the upgrade to websocket, "upgrade" among the Connection options and
// the accept key of our key.
bool upgrade_accepted(const std::string& head, const std::string& key) {
  return branch::header_lists(head, "Upgrade", "websocket") && branch::header_lists(head, "Connection", "upgrade") &&
         branch::find_header(head, "Sec-WebSocket-Accept") == branch::websocket_accept_key(key);
}

// The upgrade answered: the bytes after the head go back in `buffer`.
std::optional<LinkEnd> upgrade(LinkConn& conn, const Target& t, const HostState& state, std::string& buffer) {
  const std::string key = random_key();
  if (!conn.write_all(fmt::format(kUpgradeRequest, t.authority, key, state.token, ORVI_VERSION)))
    return retry(kLinkBrokeText);
  const auto until = Clock::now() + kHeadLimit;
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHead || Clock::now() >= until) return retry(kNoHeadText);
    const LinkRead r = conn.read_into(buffer, kHeadRead);
    if (r.failed) return retry(kNoHeadText);
  }
  if (head_end + 4 > kMaxHead) return retry(kNoHeadText);
  const std::string head = buffer.substr(0, head_end + 4);
  buffer.erase(0, head_end + 4);
  std::string status;
  {
    const std::size_t a = head.find_first_of(" \t");
    const std::size_t b = a == std::string::npos ? a : head.find_first_not_of(" \t", a);
    if (b != std::string::npos) status = head.substr(b, head.find_first_of(" \t\r\n", b) - b);
  }
  if (status == "101") {
    if (!upgrade_accepted(head, key)) return retry(kBadAcceptText);
    return std::nullopt;
  }
  if (status == "401") return refused(kUnauthorisedText);
  if (status == "404") return refused(kNoBranchLinkText);
  if (status == "503") return retry(kLinksFullText);
  return retry(fmt::format(kOddStatusText, status));
}

// Waits for the welcome after the hello; a new branch name is stored. A ping meanwhile is
// answered as on the connected link; a welcome that does not come in time, or another first text,
// ends the link with a close frame.
std::optional<LinkEnd> greet(LinkConn& conn, const HostState& state, const std::string& db_path, std::string& buffer,
                             branch::PartialMessage& partial) {
  const std::string hello = json::dump(json::Object{{"t", "hello"}, {"proto", branch::kLinkProto}, {"app", ORVI_VERSION}});
  if (!conn.send_frame(branch::kOpText, hello)) return retry(kLinkBrokeText);
  const auto until = Clock::now() + kWelcomeLimit;
  const auto give_up = [&conn](std::string_view text) {
    close_link(conn, branch::close_payload(branch::kClosePolicy));
    return retry(text);
  };
  for (;;) {
    auto frame = branch::read_websocket_frame(buffer, branch::FrameFrom::server, partial);
    if (!frame) return bad_frames(conn, frame.error());
    if (const auto* f = std::get_if<branch::Frame>(&*frame)) {
      if (f->opcode == branch::kOpClose) return closed_by_hq(conn, *f);
      if (f->opcode == branch::kOpPing && !conn.send_frame(branch::kOpPong, f->payload)) return retry(kLinkBrokeText);
      if (f->opcode != branch::kOpText) continue;
      const json::Value message = branch::read_message(f->payload);
      const std::string t = branch::text_member(message, "t").value_or("");
      if (t == "welcome") {
        const auto name = branch::text_member(message, "name");
        if (name && *name != state.branch_name) {
          HostState renamed = state;
          renamed.branch_name = *name;
          (void)save_host_state(db_path, renamed);
        }
        return std::nullopt;
      }
      if (t == "reject") {
        const auto reason = branch::text_member(message, "reason");
        return refused(reason ? *reason : std::string(kRejectedText));
      }
      return give_up(kOddWelcomeText);
    }
    if (Clock::now() >= until) return give_up(kNoWelcomeText);
    const LinkRead r = conn.read_into(buffer, kFrameRead);
    if (r.failed) return retry(kLinkBrokeText);
  }
}

// Connected: requests in, replies and heartbeats out, until the link ends.
LinkEnd serve(LinkConn& conn, std::string& buffer, branch::PartialMessage& partial) {
  auto shared = std::make_shared<RelayShared>();
  struct CloseReplies {
    RelayShared& s;
    ~CloseReplies() { s.replies.close(); }
  } closer{*shared};
  auto next_ping = Clock::now() + kHeartbeat;
  std::optional<Clock::time_point> ping_sent;
  for (;;) {
    if (link_stop_flag().load()) {
      close_link(conn, branch::close_payload(branch::kCloseNormal));
      return LinkStopped{};
    }
    for (const std::string& reply : shared->replies.take_all())
      if (!conn.send_frame(branch::kOpText, reply)) return retry(kLinkBrokeText);
    const auto now = Clock::now();
    if (!ping_sent && now >= next_ping) {
      if (!conn.send_frame(branch::kOpPing, kHeartbeatPayload)) return retry(kLinkBrokeText);
      ping_sent = now;
    } else if (ping_sent && now - *ping_sent > kPongLimit) {
      return retry(fmt::format(kNoPongText, kPongLimit.count()));
    }
    const LinkRead r = conn.read_into(buffer, kFrameRead, shared->replies.wake_fd());
    if (r.failed) return retry(kLinkBrokeText);
    for (;;) {
      auto frame = branch::read_websocket_frame(buffer, branch::FrameFrom::server, partial);
      if (!frame) return bad_frames(conn, frame.error());
      const auto* f = std::get_if<branch::Frame>(&*frame);
      if (!f) break;
      if (f->opcode == branch::kOpClose) return closed_by_hq(conn, *f);
      if (f->opcode == branch::kOpPing) {
        if (!conn.send_frame(branch::kOpPong, f->payload)) return retry(kLinkBrokeText);
      } else if (f->opcode == branch::kOpPong) {
        if (ping_sent)
          set_link_rtt(std::chrono::duration<double, std::milli>(Clock::now() - *ping_sent).count());
        next_ping = Clock::now() + kHeartbeat;
        ping_sent.reset();
      } else if (f->opcode == branch::kOpText) {
        const json::Value message = branch::read_message(f->payload);
        if (branch::text_member(message, "t") != std::optional<std::string>("x")) continue;
        auto request = read_relay_request(message);
        std::optional<json::Value> at_once;
        if (auto* refusal = std::get_if<json::Value>(&request)) {
          at_once = std::move(*refusal);
        } else {
          at_once = start_relay(std::move(std::get<RelayRequest>(request)), shared);
        }
        if (at_once && !conn.send_frame(branch::kOpText, json::dump(*at_once))) return retry(kLinkBrokeText);
      }
    }
  }
}

}  // namespace

LinkEnd run_branch_host_link(const HostState& state, const std::string& db_path) {
  set_link_phase_detail("connecting", std::string(kConnectingText) + without_https(state.hq));
  const auto target = split_hq(state.hq);
  if (!target) return refused(kBadHqText);
  const bool host_is_ip = base::parse_ip(target->host).has_value();
  if (target->https && !host_is_ip && !is_dns_name(target->host)) return refused(kBadHqText);
  auto connected = connect_to(*target);
  if (auto* end = std::get_if<LinkEnd>(&connected)) return std::move(*end);
  LinkConn conn(std::get<int>(connected));
  if (target->https)
    if (auto failed = conn.start_tls(target->host, host_is_ip)) return LinkRetry{*failed};
  std::string buffer;
  branch::PartialMessage partial;
  if (auto end = upgrade(conn, *target, state, buffer)) return std::move(*end);
  if (auto end = greet(conn, state, db_path, buffer, partial)) return std::move(*end);
  set_link_phase("connected");
  return serve(conn, buffer, partial);
}

}  // namespace remote
