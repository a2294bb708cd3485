/*
 * Makes, stores and loads the certificates for HTTPS on the local network: a long-lived root and a
 * server certificate signed by it. Generation reuses the stored root key where it can, makes a new
 * server key each time, writes the files and then builds a TLS configuration from them.
 * Connections take that configuration through current_lan_tls_config, while the state call
 * compares the stored names with the host's present ones. One mutex covers generation and reloads;
 * a second lock covers just the swap and copy of the configuration pointer.
 */
#include "lan/lan_certificates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "crypto/sha256.h"
#include "lan/lan_https.h"
#include "platform/clock.h"
#include "platform/private_file.h"

namespace lan {
namespace {

constexpr std::string_view kFolderFailedText = "無法建立憑證資料夾：{}";
constexpr std::string_view kWriteFailedText = "無法寫入 {}：{}";
constexpr std::string_view kGeneratorFailedText = "憑證產生器失敗";
constexpr std::string_view kDnsNameText = "主機名稱 {} 不是純 ASCII，不能當作 DNS 名稱";
constexpr std::string_view kRootCommonName = "Orvi Access 本機根憑證";
constexpr std::string_view kRootOrganisation = "Orvi Access";
constexpr std::string_view kLocalhostName = "localhost";
// A path length of 0 lets the root sign server certificates but no further signing authorities
// below it.
constexpr char kRootConstraints[] = "critical,CA:TRUE,pathlen:0";
constexpr char kRootKeyUsage[] = "critical,keyCertSign,cRLSign";
constexpr char kServerExtendedKeyUsage[] = "serverAuth";

// Deleters for the library's objects, so that each early return on an error frees what was built
// so far.
struct FreeKey { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct FreeCert { void operator()(X509* c) const { X509_free(c); } };
struct FreeNames { void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); } };
struct FreeContext { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using Names = std::unique_ptr<GENERAL_NAMES, FreeNames>;

// Taken before config_mutex wherever both are held. It stays locked through file work and key
// making, which is why readers of the configuration use the other lock.
std::mutex generation_mutex;
std::shared_mutex config_mutex;
// Null until a build succeeds, and null again after a reload that fails. It is shared, so a
// replaced configuration lives on until its last user lets go.
TlsConfig config_in_force;
std::atomic<std::uint64_t> config_builds{0};

// The generator's own text for its last failure.
std::string generator_error() {
  // Takes the oldest entry of this thread's error queue and drops the rest, so that a later
  // failure does not report a leftover from this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(kGeneratorFailedText);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::string file_in(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::string(name)).string();
}

std::expected<std::string, base::IoError> read_whole_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::last_os_error());
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before close, which may overwrite errno.
      const base::IoError error = base::last_os_error();
      close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

// True for anything stat can reach, a folder included; false also when the path cannot be
// examined.
bool file_exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Bytes 0A and FF become "0A:FF". The cast keeps bytes from 80 up from being formatted as negative
// numbers.
std::string colon_hex_upper(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ':';
    text += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

// Midnight UTC at the start of the date, so 2025-01-01 gives 1735689600.
std::int64_t unix_seconds(std::chrono::year_month_day date) {
  return std::chrono::sys_seconds(std::chrono::sys_days(date)).time_since_epoch().count();
}

// Constants and not taken from the clock, so that each signing of the root carries the same
// validity. The end is the first second of its day, which leaves 31 December 2035 itself nearly
// all outside.
const std::int64_t kRootNotBefore = unix_seconds(std::chrono::year{2025} / 1 / 1);
const std::int64_t kRootNotAfter = unix_seconds(std::chrono::year{2035} / 12 / 31);

// From a day before its making, so that a phone whose clock runs behind takes it at once. Apple's
// devices refuse a server certificate valid for more than 825 days; the end below keeps far under.
std::int64_t server_not_before() {
  const auto now = std::chrono::floor<std::chrono::seconds>(platform::wall_now()) - std::chrono::days{1};
  return now.time_since_epoch().count();
}

// Day 1 of the current UTC month, two years on: a server certificate never outlives what
// browsers accept by much, and is cheap to make again.
std::int64_t server_not_after() {
  // 15 August 2026 gives 1 August 2028. Using day 1 also avoids a date that does not exist, such
  // as 29 February two years after a leap year. With the day added at the start, the whole span is
  // at most 732 days.
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(platform::wall_now()));
  return unix_seconds((today.year() + std::chrono::years{2}) / today.month() / 1);
}

// Null when the library fails; the callers test for it and report generator_error.
Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  return key;
}

// Encodes the private key as unencrypted PKCS#8 DER, so the bytes are secret and rely on the
// file's permissions.
std::expected<std::string, std::string> key_der(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return std::unexpected(generator_error());
  unsigned char* out = nullptr;
  // With a null output pointer the library allocates the buffer itself, which is why it is
  // released with OPENSSL_free after the copy.
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (len <= 0) return std::unexpected(generator_error());
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  OPENSSL_free(out);
  return der;
}

std::expected<Key, std::string> read_key_der(std::string_view der) {
  // The decoder moves this pointer forward as it reads, so it gets a pointer of its own. The bytes
  // stay the caller's.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return std::unexpected(generator_error());
  Key key(EVP_PKCS82PKEY(info));
  // The key does not depend on the parsed structure, so that is freed whether or not the
  // conversion worked.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return std::unexpected(generator_error());
  return key;
}

std::expected<std::string, std::string> cert_der(X509* cert) {
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert, &out);
  if (len <= 0) return std::unexpected(generator_error());
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
  OPENSSL_free(out);
  return der;
}

// The length is passed along because a string view need not end in a zero byte. The last two
// arguments append the entry as a separate part of the name.
bool add_name_entry(X509_NAME* name, const char* field, std::string_view value) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

// Builds an extension from its text form. The context names issuer and subject because "hash" is
// computed from the subject's public key and "keyid" is copied from the issuer's key identifier;
// both must be in place before the call.
bool add_conf_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // The certificate stores its own copy, so the extension is freed here on success and on failure.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// The common frame of both certificates: version 3, a random serial, the dates, the key.
std::expected<Cert, std::string> new_certificate(EVP_PKEY* subject_key, std::int64_t not_before,
                                                 std::int64_t not_after) {
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return std::unexpected(generator_error());
  // 64 random bits, written straight into the certificate's own serial field. Certificates of one
  // issuer are told apart by serial, so each signing needs a fresh one.
  BIGNUM* serial = BN_new();
  const bool numbered = serial != nullptr && BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  if (!numbered) return std::unexpected(generator_error());
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(not_before)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(not_after)) == nullptr ||
      X509_set_pubkey(cert.get(), subject_key) != 1)
    return std::unexpected(generator_error());
  return cert;
}

// Subject, dates and key are fixed, so signing the root again with the stored key gives a root
// that names the same issuer and key as the stored ca.der.
std::expected<Cert, std::string> make_root(EVP_PKEY* key) {
  auto cert = new_certificate(key, kRootNotBefore, kRootNotAfter);
  if (!cert) return cert;
  X509_NAME* name = X509_get_subject_name(cert->get());
  // The issuer is the root's own subject, which makes it self-signed. The subject key identifier
  // is needed later, since make_server demands it for the authority key identifier. Signing comes
  // last because the signature covers all fields before it.
  if (!add_name_entry(name, "CN", kRootCommonName) || !add_name_entry(name, "O", kRootOrganisation) ||
      X509_set_issuer_name(cert->get(), name) != 1 ||
      !add_conf_extension(cert->get(), cert->get(), NID_basic_constraints, kRootConstraints) ||
      !add_conf_extension(cert->get(), cert->get(), NID_key_usage, kRootKeyUsage) ||
      !add_conf_extension(cert->get(), cert->get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert->get(), key, EVP_sha256()) <= 0)
    return std::unexpected(generator_error());
  return cert;
}

// Ownership moves in two steps: the text goes to the entry, then the entry to the list. Until the
// first step both are freed here, and freeing a null one does nothing.
bool push_dns(GENERAL_NAMES* names, std::string_view dns) {
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (entry == nullptr || text == nullptr || ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
    GENERAL_NAME_free(entry);
    ASN1_IA5STRING_free(text);
    return false;
  }
  GENERAL_NAME_set0_value(entry, GEN_DNS, text);
  return sk_GENERAL_NAME_push(names, entry) > 0;
}

// An address entry holds the four raw bytes and not the dotted text; clients compare it with the
// address they connected to.
bool push_ip(GENERAL_NAMES* names, const Ipv4& ip) {
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_OCTET_STRING* bytes = ASN1_OCTET_STRING_new();
  if (entry == nullptr || bytes == nullptr || ASN1_OCTET_STRING_set(bytes, ip.data(), 4) != 1) {
    GENERAL_NAME_free(entry);
    ASN1_OCTET_STRING_free(bytes);
    return false;
  }
  GENERAL_NAME_set0_value(entry, GEN_IPADD, bytes);
  return sk_GENERAL_NAME_push(names, entry) > 0;
}

// Accepts 0x21 to 0x7E, so spaces, control characters and anything beyond ASCII are refused: "my
// pc" fails on its space. An empty text fails too.
bool plain_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  return !text.empty();
}

std::expected<Cert, std::string> make_server(const LanHostNames& names, EVP_PKEY* key, X509* root,
                                             EVP_PKEY* root_key) {
  // The names are built as values, never as a configuration text, so a host name cannot add
  // entries of its own.
  if (!plain_ascii(names.host)) return std::unexpected(fmt::format(kDnsNameText, names.host));
  // The issuer name and authority key identifier come from the root and the signature from
  // root_key, so the two must belong together or clients cannot build the chain.
  auto cert = new_certificate(key, server_not_before(), server_not_after());
  if (!cert) return cert;
  X509_NAME* name = X509_get_subject_name(cert->get());
  // Apple's devices take a TLS server certificate only when its use names server authentication.
  if (!add_name_entry(name, "CN", names.host) ||
      X509_set_issuer_name(cert->get(), X509_get_subject_name(root)) != 1 ||
      !add_conf_extension(cert->get(), root, NID_authority_key_identifier, "keyid:always") ||
      !add_conf_extension(cert->get(), root, NID_ext_key_usage, kServerExtendedKeyUsage))
    return std::unexpected(generator_error());
  // Clients match the host against these alternative names and not the common name, so each name
  // or address a device may connect to has to be listed here.
  Names alt(GENERAL_NAMES_new());
  if (!alt) return std::unexpected(generator_error());
  bool built = push_dns(alt.get(), names.host) && push_dns(alt.get(), kLocalhostName);
  // A headless host also answers to the fixed name. It is left out when the host already bears it
  // in any letter case, so the list has no duplicate.
  if (built && is_headless() && !base::iequals_ascii(names.host, FIXED_LOCAL_NAME))
    built = push_dns(alt.get(), FIXED_LOCAL_NAME);
  // Once one entry fails, the remaining addresses are skipped and the check below reports the
  // failure.
  for (const Ipv4& ip : names.addresses) built = built && push_ip(alt.get(), ip);
  if (!built || X509_add1_ext_i2d(cert->get(), NID_subject_alt_name, alt.get(), 0, X509V3_ADD_DEFAULT) != 1 ||
      X509_sign(cert->get(), root_key, EVP_sha256()) <= 0)
    return std::unexpected(generator_error());
  return cert;
}

std::expected<Cert, std::string> read_cert_der(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::unexpected(generator_error());
  return cert;
}

// Gives null when a file is missing, a part does not parse or the key does not match the server
// certificate. The caller then has no configuration at all, and not a partial one.
TlsConfig build_tls_config(const std::string& dir) {
  auto server = read_whole_file(file_in(dir, kServerFile));
  if (!server) return nullptr;
  auto root = read_whole_file(file_in(dir, kRootFile));
  if (!root) return nullptr;
  auto key_bytes = read_whole_file(file_in(dir, kServerKeyFile));
  if (!key_bytes) return nullptr;
  auto server_cert = read_cert_der(*server);
  auto root_cert = read_cert_der(*root);
  auto key = read_key_der(*key_bytes);
  if (!server_cert || !root_cert || !key) return nullptr;
  TlsConfig ctx(SSL_CTX_new(TLS_server_method()), FreeContext{});
  if (!ctx) return nullptr;
  // The configuration takes its own references, so the local certificates and key may be freed on
  // return. The root is sent along as the chain. The key check catches a server key and
  // certificate from different generations, as a failed write between the two leaves them.
  if (SSL_CTX_use_certificate(ctx.get(), server_cert->get()) != 1 ||
      SSL_CTX_add1_chain_cert(ctx.get(), root_cert->get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key->get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    // TLS calls read the same per-thread error queue, so entries left here could be taken for a
    // failure of some later connection.
    ERR_clear_error();
    return nullptr;
  }
  // Counts finished configurations only; a failed build leaves the number as it was.
  config_builds.fetch_add(1);
  return ctx;
}

std::expected<void, std::string> make_folder(const std::string& dir) {
  std::error_code ec;
  // A folder that already exists is no error, so generation can be repeated.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format(kFolderFailedText, ec.message()));
  // The folder holds two private keys: only this account may list or open it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  return {};
}

// Under the generation lock, so a reload never reads the files of a generation half-way.
void reload_locked(const std::string& db_path) {
  // Files are read and parsed before config_mutex is taken, so connections wait just for the
  // pointer swap. A failed build is stored too: null replaces the configuration that was in force.
  TlsConfig built = build_tls_config(lan_certificate_dir(db_path));
  std::unique_lock lock(config_mutex);
  config_in_force = std::move(built);
}

std::expected<LanCertState, std::string> generate_locked(const std::string& db_path) {
  const std::string dir = lan_certificate_dir(db_path);
  if (auto made = make_folder(dir); !made) return std::unexpected(made.error());

  const std::string root_path = file_in(dir, kRootFile);
  const std::string root_key_path = file_in(dir, kRootKeyFile);
  Key root_key;
  Cert root;
  // Begins as an error so that two cases share one path to a new root: no root certificate, or a
  // root key that cannot be read. Only when the certificate exists and the key is readable is the
  // root kept.
  std::expected<std::string, base::IoError> stored_key = std::unexpected(base::io_error(""));
  if (file_exists(root_path)) stored_key = read_whole_file(root_key_path);
  if (stored_key) {
    auto key = read_key_der(*stored_key);
    // A key that can be read but not parsed ends generation here and leaves the stored files
    // untouched. It is not replaced by a new root, which devices would have to be told to trust
    // again.
    if (!key) return std::unexpected(key.error());
    root_key = std::move(*key);
    // This root serves as issuer for the signing below and is not written: its fresh serial would
    // change the bytes, and so the fingerprint, of the file devices already installed.
    auto made = make_root(root_key.get());
    if (!made) return std::unexpected(made.error());
    root = std::move(*made);
  } else {
    root_key = new_key();
    if (!root_key) return std::unexpected(generator_error());
    auto made = make_root(root_key.get());
    if (!made) return std::unexpected(made.error());
    root = std::move(*made);
    // Key and certificate are both encoded before either is written, so a failed encoding changes
    // no file.
    auto key = key_der(root_key.get());
    if (!key) return std::unexpected(key.error());
    auto cert = cert_der(root.get());
    if (!cert) return std::unexpected(cert.error());
    // The key goes first. In a folder without a root, a failure between the two writes leaves no
    // root certificate, so the next run starts over with a new pair.
    if (auto w = write_lan_file(root_key_path, *key); !w) return std::unexpected(w.error());
    if (auto w = write_lan_file(root_path, *cert); !w) return std::unexpected(w.error());
  }

  const LanHostNames names = lan_certificate_host_names();
  // Server keys are not reused, and devices need not notice: their trust rests on the root.
  Key server_key = new_key();
  if (!server_key) return std::unexpected(generator_error());
  auto server = make_server(names, server_key.get(), root.get(), root_key.get());
  if (!server) return std::unexpected(server.error());
  auto key = key_der(server_key.get());
  if (!key) return std::unexpected(key.error());
  auto cert = cert_der(server->get());
  if (!cert) return std::unexpected(cert.error());
  if (auto w = write_lan_file(file_in(dir, kServerKeyFile), *key); !w) return std::unexpected(w.error());
  if (auto w = write_lan_file(file_in(dir, kServerFile), *cert); !w) return std::unexpected(w.error());
  // Written after the certificate it describes. If an earlier write fails, the old names stay, so
  // a changed host name or address still shows as not current.
  const std::string names_path = file_in(dir, kNamesFile);
  if (auto w = platform::replace_private_file(names_path, names_path + ".tmp",
                                              lan_certificate_names_text(names.host, names.addresses));
      !w)
    return std::unexpected(w.error().message);
  // Last, once all files belong to the same generation. The generation lock is already held, so
  // the public reload function would block here on its own mutex.
  reload_locked(db_path);
  return lan_certificate_state(db_path);
}

}  // namespace

// The folder sits beside the database file, so each database has its own certificates.
std::string lan_certificate_dir(const std::string& db_path) {
  return (std::filesystem::path(db_path).parent_path() / std::string(kCertificateFolder)).string();
}

// Only an unreadable root certificate is an error. A missing names file leaves cert_names empty.
std::expected<LanCertState, std::string> lan_certificate_state(const std::string& db_path) {
  const std::string dir = lan_certificate_dir(db_path);
  auto root = read_whole_file(file_in(dir, kRootFile));
  if (!root) return std::unexpected(std::string(kNoCertificateText));
  LanCertState state;
  if (auto names = read_whole_file(file_in(dir, kNamesFile))) state.cert_names = std::move(*names);
  // The file holds the DER form, so hashing it whole gives the certificate's SHA-256 fingerprint
  // as devices display it: 32 bytes, 95 characters with the colons.
  state.ca_sha256 = colon_hex_upper(crypto::sha256_bytes(*root));
  const LanHostNames now = lan_certificate_host_names();
  // The names are written out by the same function as at generation, so a renamed host or a
  // changed address makes the texts differ.
  state.cert_current = lan_certificate_names_text(now.host, now.addresses) == state.cert_names &&
                       file_exists(file_in(dir, kServerFile));
  return state;
}

std::expected<LanCertState, std::string> generate_lan_certificates(const std::string& db_path) {
  std::lock_guard lock(generation_mutex);
  auto state = generate_locked(db_path);
  // Also needed after success, since steps that worked can leave entries in the error queue.
  ERR_clear_error();
  return state;
}

// The temporary name is derived from the path, so two writers of one path would share it;
// generation avoids that by holding its lock.
std::expected<void, std::string> write_lan_file(const std::string& path, std::string_view bytes) {
  if (auto written = platform::replace_private_file(path, path + ".tmp", bytes); !written)
    return std::unexpected(fmt::format(kWriteFailedText, path, written.error().message));
  return {};
}

// Must not be called with generation_mutex held, as that mutex cannot be locked twice by one
// thread.
void reload_lan_tls_config(const std::string& db_path) {
  std::lock_guard lock(generation_mutex);
  reload_locked(db_path);
}

// Returns a copy of the shared pointer, so a connection keeps its configuration even if a reload
// swaps in another. It may be null, which callers must test.
TlsConfig current_lan_tls_config() {
  std::shared_lock lock(config_mutex);
  return config_in_force;
}

std::uint64_t lan_tls_config_builds() { return config_builds.load(); }

// Gives out the root certificate alone, the part devices install to trust this host; the private
// keys stay in the folder. It reads the file on each call, so a new root shows at once.
std::expected<std::string, base::IoError> serve_lan_ca_certificate(const std::string& db_path) {
  return read_whole_file(file_in(lan_certificate_dir(db_path), kRootFile));
}

}  // namespace lan
