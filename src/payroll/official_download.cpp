#include "payroll/official_download.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include <fmt/format.h>

#include "base/strings.h"
#include "platform/registry_store.h"

namespace payroll {
namespace {

constexpr const char* kHttpsOnly = "https";
constexpr long kMaxRedirects = 10;
constexpr std::string_view kClientUnavailableText = "無法啟動 HTTPS 用戶端";
constexpr std::string_view kTooLongText = "回應內容超過 2 MiB（2,097,152 位元組）上限";

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
  std::string body;
  bool too_long = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > kOfficialBodyCap) {
    t->too_long = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

// Adds the configured authorities to those of the system, for every connection of the exchange.
CURLcode add_authorities(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::optional<std::string> configured_ca_file() {
  auto path = platform::registry::get_text(kOfficialCaFileValue);
  if (!path || base::trim_space(*path).empty()) return std::nullopt;
  return std::string(base::trim_space(*path));
}

std::unexpected<std::string> failed(std::string_view prefix, std::string_view detail) {
  return std::unexpected(std::string(prefix) + std::string(detail));
}

}  // namespace

std::optional<std::string> catalogue_base() {
  auto value = platform::registry::get_text(kCatalogueBaseValue);
  if (!value) return std::nullopt;
  std::string_view base = base::trim_space(*value);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

std::expected<std::string, std::string> fetch_official_source(std::string_view address, std::chrono::seconds time_out) {
  if (!curl_ready()) return failed(kConnectFailedPrefix, kClientUnavailableText);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failed(kConnectFailedPrefix, kClientUnavailableText);
  CURL* c = curl.get();
  const std::string url(address);
  const auto ca_file = configured_ca_file();
  const long limit_ms = static_cast<long>(std::chrono::milliseconds(time_out).count());
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer t;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kHttpsOnly);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kHttpsOnly);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kOfficialBodyCap));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  if (ca_file) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_authorities);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*ca_file);
  }

  const CURLcode done = curl_easy_perform(c);
  if (done == CURLE_OK) return std::move(t.body);
  if (t.too_long || done == CURLE_FILESIZE_EXCEEDED) return failed(kReadFailedPrefix, kTooLongText);
  const std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(done));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The head of a successful answer had arrived: what failed was the body.
  if (status >= 200 && status < 300) return failed(kReadFailedPrefix, detail);
  return failed(kConnectFailedPrefix, detail);
}

}  // namespace payroll
