/*
 * Fetches one address with libcurl's easy interface and sorts a failure into a GetError. get_url
 * hands curl a Transfer, which collect_body fills during the perform call, and, when extra
 * authorities are set, a pointer to their path for add_authorities. Both pointers are borrowed, so
 * their targets must outlive that call. Afterwards the size is judged first, then the HTTP status
 * tells a failed body from a missing answer, and cause_of maps curl's code.
 */
#include "net/url_get.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace net {
namespace {

constexpr long kMaxRedirects = 10;

// The static runs curl's global set-up once, even with several threads arriving together. A
// failure is remembered too: later calls return false without another try.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
  std::size_t cap = 0;
  std::string body;
  bool too_large = false;
};

// Checks before appending, so the body never grows past the cap: with a cap of 10 and 8 bytes
// held, a chunk of 2 is kept and a chunk of 3 ends the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->cap) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

// Adds the configured authorities to those of the system, for every connection of the exchange.
CURLcode add_authorities(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  // The store still belongs to the SSL_CTX and must not be freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

GetCause cause_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return GetCause::resolve;
    case CURLE_COULDNT_CONNECT: return GetCause::connect;
    case CURLE_OPERATION_TIMEDOUT: return GetCause::time_out;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return GetCause::certificate;
    case CURLE_HTTP_RETURNED_ERROR: return GetCause::status;
    default: return GetCause::other;
  }
}

}  // namespace

std::expected<std::string, GetError> get_url(std::string_view url, const GetLimits& limits) {
  if (!curl_ready()) return std::unexpected(GetError{GetFailure::client, {}});
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(GetError{GetFailure::client, {}});
  CURL* c = curl.get();
  const std::string address(url);
  const char* protocols = limits.https_only ? "https" : "http,https";
  const long limit_ms = static_cast<long>(limits.time_out.count());
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer t{limits.body_cap, {}, false};

  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects obey the same list, so an https-only fetch cannot be led on to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Lets curl give up early when the server announces too long a body; collect_body covers answers
  // that announce no length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.body_cap));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  if (limits.extra_authorities) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_authorities);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*limits.extra_authorities);
  }

  const CURLcode done = curl_easy_perform(c);
  if (done == CURLE_OK) return std::move(t.body);
  // Must come before the status test: collect_body's stop reaches curl as a write error, which
  // after a 200 would be reported as a failed body.
  if (t.too_large || done == CURLE_FILESIZE_EXCEEDED) return std::unexpected(GetError{GetFailure::too_large, {}});
  std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(done));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The head of a successful answer had arrived: what failed was the body.
  const GetFailure kind = status >= 200 && status < 300 ? GetFailure::body : GetFailure::before_answer;
  return std::unexpected(GetError{kind, std::move(detail), cause_of(done), status});
}

}  // namespace net
