// A certificate authority made for one test, and server certificates it issues, so that the
// HTTPS client can be tested against a local server with chain and host-name checks on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace testing_support {

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The root certificate, PEM.
  std::string pem() const;
  // A server certificate for one subject alternative name ("IP:127.0.0.1", "DNS:cloud.test").
  TlsIdentity issue(std::string_view subject_alt_name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
