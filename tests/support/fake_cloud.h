// A stand-in for the central cloud service on 127.0.0.1 (plain HTTP, or HTTPS with a test
// certificate): records every request, checks the bearer token and answers from a script
// (any status and body, a stall, a close without an answer). Point the program at it with
// ScopedEnv(cloud::kCloudUrlEnv, fake.url()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/service_host.h"
#include "support/test_tls.h"

namespace testing_support {

// Sets (or with none, removes) an environment variable for one scope and restores it after.
// Runs the process as the service for the life of the value, as the updater and the registry
// writes need.
class ScopedServiceMode {
 public:
  ScopedServiceMode() { platform::service_host::set_running_as_service_for_tests(true); }
  ~ScopedServiceMode() { platform::service_host::set_running_as_service_for_tests(false); }
  ScopedServiceMode(const ScopedServiceMode&) = delete;
  ScopedServiceMode& operator=(const ScopedServiceMode&) = delete;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

struct CloudRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
};

struct CloudAnswer {
  int status = 200;
  std::string body = R"({"ok":true})";
  std::string extra_headers;  // each line ending in CR LF
  bool stall = false;         // answers nothing until the fake stops
  bool close_without_answer = false;
  std::chrono::milliseconds delay{0};  // the head leaves only after this time (or when the fake stops)
  std::string content_type = "application/json";
};

// Answers a request by its content; none leaves it to the script.
using CloudHandler = std::function<std::optional<CloudAnswer>(const CloudRequest&)>;

class FakeCloud {
 public:
  // Requests must carry "Authorization: Bearer <bearer>" unless `bearer` is empty; others get
  // 401 with `ok` false. With a TLS identity the fake speaks HTTPS.
  explicit FakeCloud(std::string bearer = "site-1.secret-1", std::optional<TlsIdentity> tls = std::nullopt);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS fake).
  std::string url() const;

  // The next answers, in order; after them every request gets the default.
  void script(CloudAnswer answer);
  void set_default(CloudAnswer answer);
  // Asked first for every request whose token is accepted.
  void set_handler(CloudHandler handler);

  std::vector<CloudRequest> requests() const;
  // Waits until `count` requests have arrived; false when the deadline passes first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

  // A loopback port on which nothing listens.
  static std::uint16_t refused_port();

 private:
  void accept_loop();
  void serve(int fd);
  CloudAnswer next_answer();

  std::string bearer_;
  std::optional<TlsIdentity> tls_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<CloudAnswer> script_;
  CloudAnswer default_;
  CloudHandler handler_;
  std::vector<CloudRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// The development key's signature over `message` (64 bytes).
std::string sign_with_development_key(std::string_view message);
// A central token: the payload in hex, a full stop, the signature over domain line and payload.
std::string central_token(std::string_view domain_line, std::string_view payload);
// Bytes as lower-case hex.
std::string to_hex(std::string_view bytes);

}  // namespace testing_support
