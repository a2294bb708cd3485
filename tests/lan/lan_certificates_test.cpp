/*
 * Generates the LAN root and server certificates in a temporary directory and reads the written
 * files back through OpenSSL, so the tests judge what is on disk as well as the returned state.
 * The fixture fixes the adapter addresses, wall clock, computer name and headless setting, from
 * which the names and dates in the certificates follow. Tests then alter one of these inputs or
 * one of the files and generate again, to see what is kept, renewed or refused. The small helpers
 * turn certificate fields into plain strings and Unix seconds for comparison.
 */
#include "lan/lan_certificates.h"

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lan/lan_https.h"
#include "platform/clock.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;

// Opens in binary because the certificates and keys are DER. A missing file reads as an empty
// string and so fails the comparison or parse that follows.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct FreeX509 { void operator()(X509* c) const { X509_free(c); } };
using Cert = std::unique_ptr<X509, FreeX509>;

// d2i_X509 moves the pointer it is given, hence the local p. Bytes that are no certificate give a
// null Cert, which callers check before using the fields.
Cert parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Returns the first entry of that kind, or "" when the name has none. The bytes are copied as
// stored, because the data still belongs to the certificate.
std::string name_entry(X509_NAME* name, int nid) {
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
}

// "DNS:office-pc" / "IP:10.0.0.5", in the certificate's order.
std::vector<std::string> alt_names(X509* cert) {
  std::vector<std::string> out;
  // Allocates a list that this function must free. It is null when the certificate has no such
  // extension, as with the root; the loop is then skipped and freeing null does nothing.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS)
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                                         ASN1_STRING_length(n->d.dNSName)));
    if (n->type == GEN_IPADD) {
      // Takes the address to be IPv4, four bytes; an IPv6 entry would show only its first four.
      const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
      out.push_back(fmt::format("IP:{}.{}.{}.{}", b[0], b[1], b[2], b[3]));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::int64_t unix_time(const ASN1_TIME* t) {
  tm parts{};
  ASN1_TIME_to_tm(t, &parts);
  // The parts are in UTC, so timegm is needed; mktime would shift them by the host's time zone.
  return timegm(&parts);
}

// Nine in the morning UTC rather than midnight, so a date that should be cut to the start of a day
// differs from one that keeps the time.
platform::WallTime utc(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year{y} / m / d) + std::chrono::hours(9);
}

// Midnight UTC at the start of the day, in seconds, to compare with unix_time.
std::int64_t unix_day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year{y} / m / d)).time_since_epoch().count();
}

bool chain_verifies(X509* root, X509* server) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The null argument means no intermediates are offered: the server certificate must be signed by
  // the root itself.
  X509_STORE_CTX_init(ctx, store, server, nullptr);
  // The fixed dates lie around the real one; check at a moment inside both validities.
  X509_STORE_CTX_set_time(ctx, 0, static_cast<time_t>(unix_day(2026, 12, 20)));
  const bool ok = X509_verify_cert(ctx) == 1;
  // Goes before the store, which the context refers to. The store holds its own reference to the
  // root, so the caller's certificate survives both calls.
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

class LanCertificates : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads the member at each call, so a test that changes addresses is seen by the next
    // generation or state check.
    platform::set_adapter_addresses_for_tests(
        [this] { return std::vector<platform::Ipv4>(addresses); });
    platform::set_wall_clock_for_tests([] { return utc(2026, 12, 15); });
  }
  // The hooks outlast a single test, and the address hook captures this fixture, so it must be
  // gone before the fixture is destroyed.
  void TearDown() override {
    platform::set_adapter_addresses_for_tests({});
    platform::set_wall_clock_for_tests({});
  }
  std::string file(std::string_view name) const { return dir() + "/" + std::string(name); }
  std::string dir() const { return lan::lan_certificate_dir(temp.path()); }

  testing_support::TempDb temp;
  std::vector<platform::Ipv4> addresses{{192, 168, 1, 20}, {10, 0, 0, 5}};
  // In capitals, to show that the certificate carries the name in lower case.
  ScopedEnv computer{"COMPUTERNAME", "OFFICE-PC"};
  ScopedEnv not_headless{"ORVI_ACCESS_HEADLESS", std::nullopt};
};

TEST_F(LanCertificates, FirstGenerationMakesARootAndAServerCertificateThatChainToIt) {
  EXPECT_EQ(lan::lan_certificate_state(temp.path()).error(), "尚未產生憑證");
  auto state = lan::generate_lan_certificates(temp.path());
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(state->cert_current);
  EXPECT_EQ(state->cert_names, "office-pc,10.0.0.5,192.168.1.20");
  // A SHA-256 digest has 32 bytes: 64 hex digits and 31 separators make 95 characters.
  EXPECT_EQ(state->ca_sha256.size(), 95u);
  // The names file records what the certificate was made for; without it the state can no longer
  // call the certificate current.
  EXPECT_EQ(read_file(file(lan::kNamesFile)), state->cert_names);

  struct stat st{};
  ASSERT_EQ(stat(dir().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the directory and both keys are
  // open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (auto name : {lan::kRootKeyFile, lan::kServerKeyFile}) {
    ASSERT_EQ(stat(file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  Cert root = parse(read_file(file(lan::kRootFile)));
  Cert server = parse(read_file(file(lan::kServerFile)));
  ASSERT_TRUE(root && server);
  EXPECT_TRUE(chain_verifies(root.get(), server.get()));

  // The root: its fixed subject and dates, a CA that may sign end-entity certificates only.
  EXPECT_EQ(name_entry(X509_get_subject_name(root.get()), NID_commonName), "Orvi Access 本機根憑證");
  EXPECT_EQ(name_entry(X509_get_subject_name(root.get()), NID_organizationName), "Orvi Access");
  EXPECT_EQ(unix_time(X509_get0_notBefore(root.get())), unix_day(2025, 1, 1));
  EXPECT_EQ(unix_time(X509_get0_notAfter(root.get())), unix_day(2035, 12, 31));
  EXPECT_EQ(X509_get_pathlen(root.get()), 0);
  EXPECT_TRUE(X509_check_ca(root.get()));
  EXPECT_EQ(X509_get_key_usage(root.get()), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_TRUE(alt_names(root.get()).empty());
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(root.get())), EVP_PKEY_EC);

  EXPECT_EQ(name_entry(X509_get_subject_name(server.get()), NID_commonName), "office-pc");
  // localhost is in the certificate but not in cert_names, which lists only the computer name and
  // the adapter addresses.
  EXPECT_EQ(alt_names(server.get()),
            (std::vector<std::string>{"DNS:office-pc", "DNS:localhost", "IP:10.0.0.5", "IP:192.168.1.20"}));
  EXPECT_FALSE(X509_check_ca(server.get()));
  EXPECT_EQ(X509_get_extended_key_usage(server.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(unix_time(X509_get0_notAfter(server.get())), unix_day(2028, 12, 1));
  EXPECT_NE(X509_get0_authority_key_id(server.get()), nullptr);

  auto served = lan::serve_lan_ca_certificate(temp.path());
  ASSERT_TRUE(served);
  // Serves the root certificate's own bytes, not a converted form.
  EXPECT_EQ(*served, read_file(file(lan::kRootFile)));
  EXPECT_TRUE(lan::current_lan_tls_config());
}

// A phone whose clock runs a little behind takes the certificate at once, and Apple's devices
// refuse a server certificate valid for more than 825 days.
TEST_F(LanCertificates, ServerValidityRunsFromADayBeforeItsMakingToTheFirstOfTheMonthTwoYearsOn) {
  struct Case {
    platform::WallTime made;
    std::int64_t until;
  };
  // Two cases fall on the 31st, where adding months could run over into the next one. Made on 31
  // January 2026, the certificate starts on the 30th and ends on 1 January 2028, about 701 days,
  // well within 825.
  for (const Case& c : {Case{utc(2026, 12, 15), unix_day(2028, 12, 1)}, Case{utc(2026, 1, 31), unix_day(2028, 1, 1)},
                        Case{utc(2027, 12, 31), unix_day(2029, 12, 1)}}) {
    // Copies the time into the hook, which stays installed after this loop's c is gone.
    platform::set_wall_clock_for_tests([t = c.made] { return t; });
    ASSERT_TRUE(lan::generate_lan_certificates(temp.path()));
    Cert server = parse(read_file(file(lan::kServerFile)));
    // Certificate times have whole seconds, so the clock value is cut to seconds before comparing.
    const std::int64_t made = std::chrono::sys_seconds(std::chrono::floor<std::chrono::seconds>(c.made)).time_since_epoch().count();
    const std::int64_t from = unix_time(X509_get0_notBefore(server.get()));
    EXPECT_EQ(from, made - 86400);
    EXPECT_EQ(unix_time(X509_get0_notAfter(server.get())), c.until);
    EXPECT_LE(c.until - from, 825 * 86400);
  }
}

// openssl, as a client of the LAN port checks it: a chain to the root, for a TLS server.
TEST_F(LanCertificates, OpensslTakesTheServerCertificateForATlsServer) {
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(lan::generate_lan_certificates(temp.path()));
  const std::string ca = temp.dir().file("ca.pem"), server = temp.dir().file("server.pem"), out = temp.dir().file("out.txt");
  // The files are DER, while the verify command below is given PEM, so both certificates are
  // converted first.
  const auto pem = [](const std::string& der, const std::string& to) {
    return "openssl x509 -inform DER -in '" + der + "' -out '" + to + "'";
  };
  ASSERT_EQ(std::system(pem(file(lan::kRootFile), ca).c_str()), 0);
  ASSERT_EQ(std::system(pem(file(lan::kServerFile), server).c_str()), 0);
  // The first command starts the output file and the second appends to it, so both results can be
  // compared as one text. The fixed -attime keeps the check independent of the host's date.
  const std::string check = "openssl x509 -in '" + server + "' -noout -ext extendedKeyUsage >'" + out +
                            "' && openssl verify -x509_strict -purpose sslserver -attime " +
                            std::to_string(unix_day(2026, 12, 20)) + " -CAfile '" + ca + "' '" + server + "' >>'" + out + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << read_file(out);
  EXPECT_EQ(read_file(out), "X509v3 Extended Key Usage: \n    TLS Web Server Authentication\n" + server + ": OK\n");
}

TEST_F(LanCertificates, RegenerationKeepsTheRootWhileItsFilesLast) {
  auto first = lan::generate_lan_certificates(temp.path());
  ASSERT_TRUE(first);
  const std::string root_bytes = read_file(file(lan::kRootFile));
  const std::string server_bytes = read_file(file(lan::kServerFile));

  // One more address changes the list of names, which alone makes the existing certificate out of
  // date.
  addresses.push_back({172, 16, 0, 4});
  EXPECT_FALSE(lan::lan_certificate_state(temp.path())->cert_current);
  auto again = lan::generate_lan_certificates(temp.path());
  ASSERT_TRUE(again);
  // Clients that already trust the root need nothing new: only the server certificate is replaced.
  EXPECT_EQ(again->ca_sha256, first->ca_sha256);
  EXPECT_EQ(read_file(file(lan::kRootFile)), root_bytes);
  EXPECT_NE(read_file(file(lan::kServerFile)), server_bytes);
  EXPECT_TRUE(again->cert_current);
  // The old root still vouches for the new server certificate.
  EXPECT_TRUE(chain_verifies(parse(root_bytes).get(), parse(read_file(file(lan::kServerFile))).get()));

  // A missing names file is not an error: the state is still given, with empty names and not
  // current, so the next generation puts it right.
  std::filesystem::remove(file(lan::kNamesFile));
  auto state = lan::lan_certificate_state(temp.path());
  EXPECT_FALSE(state->cert_current);
  EXPECT_EQ(state->cert_names, "");

  // Without its key the root cannot sign again, so a new root is made and clients have to trust
  // that one instead.
  std::filesystem::remove(file(lan::kRootKeyFile));
  auto renewed = lan::generate_lan_certificates(temp.path());
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->ca_sha256, first->ca_sha256);
}

// A damaged key is treated differently from a missing one: generation stops and leaves all three
// files as they were, rather than replacing a root that clients may already trust.
TEST_F(LanCertificates, ADamagedRootKeyFailsWithTheGeneratorsTextAndWritesNothing) {
  ASSERT_TRUE(lan::generate_lan_certificates(temp.path()));
  { std::ofstream(file(lan::kRootKeyFile), std::ios::binary) << "not a key"; }
  const std::string root_bytes = read_file(file(lan::kRootFile));
  const std::string server_bytes = read_file(file(lan::kServerFile));
  auto failed = lan::generate_lan_certificates(temp.path());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(read_file(file(lan::kRootFile)), root_bytes);
  EXPECT_EQ(read_file(file(lan::kServerFile)), server_bytes);
  EXPECT_EQ(read_file(file(lan::kRootKeyFile)), "not a key");
}

TEST_F(LanCertificates, HeadlessHostsCarryTheFixedNameOnce) {
  ScopedEnv headless("ORVI_ACCESS_HEADLESS", "1");
  ASSERT_TRUE(lan::generate_lan_certificates(temp.path()));
  EXPECT_EQ(alt_names(parse(read_file(file(lan::kServerFile))).get()),
            (std::vector<std::string>{"DNS:office-pc", "DNS:localhost", "DNS:orvi-access.local", "IP:10.0.0.5",
                                      "IP:10.77.0.1", "IP:192.168.1.20"}));
  // In lower case this equals the fixed headless name, so it appears once, in the computer name's
  // place at the front.
  ScopedEnv same("COMPUTERNAME", "Orvi-Access.local");
  ASSERT_TRUE(lan::generate_lan_certificates(temp.path()));
  EXPECT_EQ(alt_names(parse(read_file(file(lan::kServerFile))).get()),
            (std::vector<std::string>{"DNS:orvi-access.local", "DNS:localhost", "IP:10.0.0.5", "IP:10.77.0.1",
                                      "IP:192.168.1.20"}));
}

TEST_F(LanCertificates, AHostNameThatCannotBeADnsNameIsRefused) {
  // Besides characters outside ASCII, the value has a comma, which separates entries in the list
  // of names. It is refused whole, not trimmed to a usable part, and no server certificate is
  // written.
  ScopedEnv odd("COMPUTERNAME", "辦公室,DNS:evil.example");
  auto made = lan::generate_lan_certificates(temp.path());
  ASSERT_FALSE(made);
  EXPECT_FALSE(std::filesystem::exists(file(lan::kServerFile)));
}

TEST_F(LanCertificates, GenerationsAtOnceLeaveAMatchingKeyAndCertificate) {
  std::vector<std::thread> runs;
  // Single results are ignored, since what counts is the state left behind: a key from one run
  // beside a certificate from another would be useless for TLS.
  for (int i = 0; i < 4; ++i) runs.emplace_back([&] { (void)lan::generate_lan_certificates(temp.path()); });
  for (auto& t : runs) t.join();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const std::string cert = read_file(file(lan::kServerFile));
  const std::string key = read_file(file(lan::kServerKeyFile));
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  // Detects the key type from the DER and, like d2i_X509, moves the pointer it is given.
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
  Cert server = parse(cert);
  ASSERT_TRUE(pkey && server);
  // Gives 1 only when the certificate's public key belongs to this private key.
  EXPECT_EQ(X509_check_private_key(server.get(), pkey), 1);
  EVP_PKEY_free(pkey);
  SSL_CTX_free(ctx);
  // The names file must also fit the certificate after the competing runs.
  EXPECT_TRUE(lan::lan_certificate_state(temp.path())->cert_current);
}

}  // namespace
