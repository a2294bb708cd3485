// A TLS client for the LAN console: trusts only the root given (DER), checks the chain and the
// name it was asked for, and keeps the server certificate it saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/http_client.h"

namespace testing_support {

struct LanTlsReply {
  bool handshake_ok = false;
  std::string verify_error;   // empty when the chain and name checked out
  std::string server_der;     // the server certificate presented
  HttpReply reply;
};

// Connects to host:port, verifies against `root_der` and `expected_name` (a DNS name or an IP
// address), sends `request` and reads until the server closes.
LanTlsReply lan_tls_exchange(const std::string& host, std::uint16_t port, const std::string& root_der,
                             const std::string& expected_name, const std::string& request);

}  // namespace testing_support
