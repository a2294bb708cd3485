/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. A TestAuthority
 * makes its key and self-signed root on construction; issue() then makes a new key and a leaf
 * signed with the root's key. Both go through the same steps: new_cert fills the basic fields, the
 * issuer name and extensions follow, and signing comes last.
 */
#include "support/test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace testing_support {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey new_key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context tells OpenSSL which certificates to derive values from: "hash" digests the
  // subject's public key, and "keyid" reads the issuer's key identifier. The public key must
  // therefore be set before extensions are added.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  // X509_add_ext stores a copy, so this function still owns the extension and frees it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer refers to memory inside the BIO, so the text is copied out before the BIO is
  // freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestAuthority::Impl {
  Pkey key;
  Cert cert;
};

TestAuthority::TestAuthority() : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = new_cert(impl_->key.get(), "Orvi test root", 1);
  // Subject and issuer are the same name, which makes this a self-issued root.
  X509_set_issuer_name(impl_->cert.get(), X509_get_subject_name(impl_->cert.get()));
  add_extension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Leaves copy this identifier through "keyid", so it must be on the root before issue() runs.
  add_extension(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
  X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256());
}

TestAuthority::~TestAuthority() = default;

std::string TestAuthority::pem() const { return cert_pem(impl_->cert.get()); }

TlsIdentity TestAuthority::issue(std::string_view subject_alt_name) const {
  // Shared by the authorities of the process and atomic, so parallel calls get distinct serials.
  // The first leaf gets 101, clear of the root's 1.
  static std::atomic<long> serial{100};
  Pkey key = new_key();
  Cert cert = new_cert(key.get(), "Orvi test server", ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
  add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid");
  add_extension(cert.get(), impl_->cert.get(), NID_subject_alt_name, std::string(subject_alt_name).c_str());
  X509_sign(cert.get(), impl_->key.get(), EVP_sha256());
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace testing_support
