/*
 * Sends one GET through libcurl and hands back the trimmed Date header, while the body is only
 * counted and dropped. Both callbacks write to one `Heads` on the caller's stack, which is valid
 * because the transfer runs to its end inside the call.
 */
#include "net/date_header.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"

namespace net {
namespace {

constexpr std::size_t kBodyCap = 65536;
constexpr std::string_view kDateName = "date";

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Heads {
  std::optional<std::string> date;
  std::size_t body = 0;
};

// Splits at the first colon, since the time in the value has colons too. A later Date line
// replaces an earlier one. Returning less than was given would make libcurl abort.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* h = static_cast<Heads*>(user);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && base::iequals_ascii(base::trim_ascii(line.substr(0, colon)), kDateName))
    h->date = std::string(base::trim_ascii(line.substr(colon + 1)));
  return size * count;
}

std::size_t drop_body(char*, std::size_t size, std::size_t count, void* user) {
  auto* h = static_cast<Heads*>(user);
  h->body += size * count;
  // Returning 0 stops the transfer with CURLE_WRITE_ERROR, which the caller accepts once the count
  // is past the cap.
  return h->body > kBodyCap ? 0 : size * count;
}

}  // namespace

std::optional<std::string> fetch_date_header(std::string_view url, std::chrono::milliseconds time_out) {
  // Runs once, even with several threads calling; a failure is remembered and every later call
  // gives none.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::nullopt;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  CURL* c = curl.get();
  const std::string address(url);
  Heads heads;
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_out.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(time_out.count()));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &heads);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &heads);
  const CURLcode done = curl_easy_perform(c);
  // A body cut short at the cap still had its head.
  if (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && heads.body > kBodyCap)) return std::nullopt;
  return heads.date;
}

}  // namespace net
