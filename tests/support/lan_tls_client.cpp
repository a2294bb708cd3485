/*
 * Runs one TLS request over a fresh TCP connection and records the handshake, the verification
 * result, the server's certificate and the parsed answer. A failed connect or handshake returns
 * early or skips the exchange, leaving the remaining fields at their defaults.
 */
#include "support/lan_tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testing_support {

LanTlsReply lan_tls_exchange(const std::string& host, std::uint16_t port, const std::string& root_der,
                             const std::string& expected_name, const std::string& request) {
  LanTlsReply out;
  const int fd = connect_tcp(host, port);
  if (fd < 0) return out;
  // The ten seconds apply to each receive, not to the whole exchange.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  const auto* p = reinterpret_cast<const unsigned char*>(root_der.data());
  X509* root = d2i_X509(nullptr, &p, static_cast<long>(root_der.size()));
  // The store takes its own reference, so the local one is freed next. Without a parsed root the
  // store stays empty and verification has nothing to trust.
  if (root) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root);
  X509_free(root);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  in_addr ip{};
  // A dotted IPv4 address must match an IP entry of the certificate; other names are matched as
  // host names.
  if (inet_pton(AF_INET, expected_name.c_str(), &ip) == 1) X509_VERIFY_PARAM_set1_ip_asc(param, expected_name.c_str());
  else X509_VERIFY_PARAM_set1_host(param, expected_name.c_str(), 0);
  // Verification is judged after the handshake, so a refused chain is reported, not hidden.
  SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  if (SSL_connect(ssl) == 1) {
    out.handshake_ok = true;
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) out.verify_error = X509_verify_cert_error_string(verdict);
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
      unsigned char* der = nullptr;
      const int len = i2d_X509(peer, &der);
      if (len > 0) out.server_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
      OPENSSL_free(der);
      X509_free(peer);
    }
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    std::string raw;
    char buf[4096];
    // A close, an error and a receive timeout all end the loop, and what came before is still
    // parsed.
    for (;;) {
      const int got = SSL_read(ssl, buf, sizeof buf);
      if (got <= 0) break;
      raw.append(buf, static_cast<std::size_t>(got));
    }
    out.reply = parse_reply(raw);
  }
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not close it.
  close(fd);
  return out;
}

}  // namespace testing_support
