/*
 * Fetches one address over HTTP or HTTPS with a libcurl handle made for the call, and returns the
 * body or a failure text. The write callback gathers the body in a local sink and stops the
 * transfer when the limit would be passed; the sink's flag is then read before curl's own result
 * code.
 */
#include "payroll/http_get_text.h"

#include <curl/curl.h>

#include <memory>

namespace payroll {
namespace {

constexpr const char* kProtocols = "http,https";
constexpr long kMaxRedirects = 5;
constexpr std::string_view kBodyTooLargeText = "回應超過 2 MiB";
constexpr std::string_view kClientText = "無法建立連線";

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Sink {
  std::string body;
  bool too_large = false;
};

// A piece that would pass the limit is dropped whole; a body of exactly kFetchLimitBytes still
// fits.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > kFetchLimitBytes) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

bool curl_ready() {
  // The static runs the global set-up once, even when threads arrive together, and a failed set-up
  // is not tried again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

std::expected<std::string, std::string> http_get_text(const std::string& url, int timeout_seconds) {
  if (!curl_ready()) return std::unexpected(std::string(kClientText));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string(kClientText));
  CURL* c = curl.get();
  Sink sink;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A status of 400 or above becomes an error, so an error page is not returned as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because the stopped transfer also ends in curl's write error, whose text
  // would hide the cause.
  if (sink.too_large) return std::unexpected(std::string(kBodyTooLargeText));
  if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  return std::move(sink.body);
}

}  // namespace payroll
