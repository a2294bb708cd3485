#include "support/fake_cloud.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "support/development_key.h"
#include "support/loopback_socket.h"

namespace testing_support {
namespace {

constexpr std::size_t kMaxHead = 65536;

// One accepted connection, plain or TLS.
class Conn {
 public:
  Conn(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (!ctx) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~Conn() {
    if (ssl_) {
      if (!failed_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  bool ok() const { return !failed_; }
  long read(char* buf, std::size_t n) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
    for (;;) {
      const ssize_t r = recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                    : send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && !ssl_ && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<CloudRequest> read_request(Conn& conn) {
  std::string data;
  char buf[8192];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return std::nullopt;
    const long n = conn.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  CloudRequest r;
  const std::string head = data.substr(0, head_end);
  std::size_t eol = head.find("\r\n");
  const std::string line = head.substr(0, eol);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  r.method = line.substr(0, sp1);
  r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[lower(h.substr(0, colon))] = value;
  }
  std::size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
  r.body = data.substr(head_end + 4);
  while (r.body.size() < length) {
    const long n = conn.read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    r.body.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

FakeCloud::FakeCloud(std::string bearer, std::optional<TlsIdentity> tls) : bearer_(std::move(bearer)), tls_(std::move(tls)) {
  if (tls_) {
    // A client that hangs up while TLS still writes (a refused certificate, a body over its cap)
    // must not end the test process with SIGPIPE, as the program's own listener guards against too.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(tls_->cert_pem.data(), static_cast<int>(tls_->cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(tls_->key_pem.data(), static_cast<int>(tls_->key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) throw std::runtime_error("TLS identity refused");
    ssl_ctx_ = ctx;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0)
    throw std::runtime_error("fake cloud cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FakeCloud::url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }

void FakeCloud::script(CloudAnswer answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

void FakeCloud::set_default(CloudAnswer answer) {
  std::lock_guard lock(mutex_);
  default_ = std::move(answer);
}

void FakeCloud::set_handler(CloudHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<CloudRequest> FakeCloud::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeCloud::wait_for_requests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

std::uint16_t FakeCloud::refused_port() { return unused_port(); }

CloudAnswer FakeCloud::next_answer() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return default_;
  CloudAnswer a = std::move(script_.front());
  script_.pop_front();
  return a;
}

void FakeCloud::accept_loop() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeCloud::serve(int fd) {
  Conn conn(fd, static_cast<SSL_CTX*>(ssl_ctx_));
  if (!conn.ok()) return;
  auto request = read_request(conn);
  if (!request) return;
  const bool token_ok = bearer_.empty() || (request->headers.count("authorization") &&
                                            request->headers.at("authorization") == "Bearer " + bearer_);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
  }
  changed_.notify_all();
  CloudHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  std::optional<CloudAnswer> handled = token_ok && handler ? handler(*request) : std::nullopt;
  CloudAnswer answer = handled ? std::move(*handled)
                       : token_ok ? next_answer()
                                  : CloudAnswer{401, R"({"ok":false,"msg":"site token refused"})"};
  if (answer.stall) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
    return;
  }
  if (answer.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, answer.delay, [&] { return stopping_; })) return;
  }
  if (answer.close_without_answer) return;
  (void)conn.write("HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                   "\r\nContent-Type: " + answer.content_type + "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                   "\r\nConnection: close\r\n" + answer.extra_headers + "\r\n" + answer.body);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string sign_with_development_key(std::string_view message) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  unsigned char seed[32];
  for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(std::stoi(std::string(kDevelopmentSeedHex.substr(i * 2, 2)), nullptr, 16));
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

std::string central_token(std::string_view domain_line, std::string_view payload) {
  std::string message(domain_line);
  message += payload;
  return to_hex(payload) + "." + to_hex(sign_with_development_key(message));
}

}  // namespace testing_support
