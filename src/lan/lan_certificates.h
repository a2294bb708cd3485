// The LAN console's own certificate authority: a root made once and kept while its two files
// exist, a server certificate made again whenever the host's names change, the TLS
// configuration built from them, and the root's download for devices that must trust it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/io_error.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace lan {

inline constexpr std::string_view kCertificateFolder = "lan-https";
inline constexpr std::string_view kRootFile = "ca.der";
inline constexpr std::string_view kRootKeyFile = "ca-key.der";
inline constexpr std::string_view kServerFile = "server.der";
inline constexpr std::string_view kServerKeyFile = "server-key.der";
inline constexpr std::string_view kNamesFile = "server-names.txt";
inline constexpr std::string_view kNoCertificateText = "尚未產生憑證";

struct LanCertState {
  std::string ca_sha256;   // "AB:CD:…", 95 characters
  std::string cert_names;  // content of server-names.txt; empty when missing
  bool cert_current = false;
};

// "lan-https" beside the database file; nothing is created.
std::string lan_certificate_dir(const std::string& db_path);

// The error is kNoCertificateText while there is no root.
std::expected<LanCertState, std::string> lan_certificate_state(const std::string& db_path);

// Keeps a readable root (its files untouched), else makes a new one; always makes a new server
// key and certificate for the host's names now, then reloads the TLS configuration. Two
// generations never run at once, so the files of two runs never mix.
std::expected<LanCertState, std::string> generate_lan_certificates(const std::string& db_path);

// Writes the file whole, replacing it, readable only by this account.
std::expected<void, std::string> write_lan_file(const std::string& path, std::string_view bytes);

// The TLS configuration of the LAN port, shared by every connection that started with it.
using TlsConfig = std::shared_ptr<SSL_CTX>;
// Builds it from the three server files and puts it in force; a failure leaves none in force.
void reload_lan_tls_config(const std::string& db_path);
TlsConfig current_lan_tls_config();
// How often a configuration has been built (the cost is paid per reload, never per connection).
std::uint64_t lan_tls_config_builds();

// The bytes of ca.der, or the error of reading it.
std::expected<std::string, base::IoError> serve_lan_ca_certificate(const std::string& db_path);

}  // namespace lan
