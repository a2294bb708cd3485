// Shared pieces of the console server tests: a loopback address of this test process's own
// (so real ports such as 7010 can be bound while other programs use 127.0.0.1), a fake table of
// listening ports, and a few socket helpers.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/net_info.h"
#include "server/server.h"

namespace server_test {

inline std::string own_loopback_host() {
  const int pid = getpid();
  return fmt::format("127.{}.{}.{}", 100 + pid % 100, 1 + (pid / 100) % 250, 1 + (pid / 25000) % 250);
}

// Ports reported as held by another process; every lookup is recorded.
struct FakePortTable {
  std::mutex m;
  std::set<std::uint16_t> held_by_other;
  std::set<std::uint16_t> held_by_self;
  std::set<std::uint16_t> asked;

  FakePortTable() {
    platform::net_info::set_tcp_listeners_for_tests([this](platform::net_info::Family family, std::uint16_t port) {
      std::lock_guard lk(m);
      asked.insert(port);
      std::vector<platform::net_info::TcpListener> rows;
      if (family == platform::net_info::Family::V4) {
        if (held_by_other.count(port)) rows.push_back({port, 1});
        if (held_by_self.count(port)) rows.push_back({port, getpid()});
      }
      return std::optional(rows);
    });
  }
  ~FakePortTable() { platform::net_info::set_tcp_listeners_for_tests({}); }
  void hold_range(std::uint16_t first, std::uint16_t last) {
    std::lock_guard lk(m);
    for (unsigned p = first; p <= last; ++p) held_by_other.insert(static_cast<std::uint16_t>(p));
  }
};

// Waits up to `limit` for `done`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// TLS pieces for the LAN HTTPS port: a throwaway key and self-signed certificate, a server
// context that presents them and a client context that checks nothing.
struct SelfSignedTls {
  SSL_CTX* server_ctx = nullptr;
  SSL_CTX* client_ctx = nullptr;
  SelfSignedTls() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    server_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(server_ctx, cert);
    SSL_CTX_use_PrivateKey(server_ctx, key);
    client_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client_ctx, SSL_VERIFY_NONE, nullptr);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~SelfSignedTls() {
    SSL_CTX_free(server_ctx);
    SSL_CTX_free(client_ctx);
  }
};

}  // namespace server_test
