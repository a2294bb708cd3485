/*
 * Carries out HTTP exchanges with the cloud through libcurl and turns their outcomes into answers
 * or refusals. The public calls all go through exchange, which runs one hop at a time with run_hop
 * and follows redirects itself under a single deadline. Above it the paths part: cloud_request
 * insists on a JSON object, while the raw calls hand back status and body for the caller to judge.
 * The helpers at the end read fields from an answer without failing on missing ones.
 */
#include "cloud/cloud_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "base/strings.h"
#include "cloud/cloud_build.h"
#include "platform/clock.h"
#include "base/utf8.h"

namespace cloud {
namespace {

namespace json = base::json;

constexpr std::string_view kLocalPrefix = "http://127.0.0.1:";
constexpr std::string_view kDelete = "DELETE";
constexpr const char* kJsonContentType = "Content-Type: application/json";
// curl would otherwise add "Expect: 100-continue" to larger bodies and wait for an interim answer.
constexpr const char* kNoExpect = "Expect:";
constexpr const char* kProtocols = "http,https";

// The local static runs curl's global set-up once, even when several threads arrive together. A
// failure is remembered too, so later exchanges give no result.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

enum class Method { post, del, get };

// One request of a redirect chain. `authorised` is set for the first one alone.
struct Hop {
  std::string url;
  Method method = Method::post;
  bool authorised = false;
};

// What one hop brought back. A status of 0 means no answer at all, while body_failed and too_long
// describe an answer whose head did arrive.
struct HopResult {
  std::size_t limit = kMaxAnswerBytes;
  long status = 0;  // 0 while no answer head has arrived
  bool body_failed = false;
  bool too_long = false;
  std::string body;
  std::optional<std::string> location;
};

// curl calls this for each piece of the body, and returning less than it was given makes curl stop
// with an error. With a limit of 65536 and 60000 bytes held, a piece of 6000 is refused whole,
// because 66000 would exceed it. body_failed then ends up set as well as too_long.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<HopResult*>(user);
  const std::size_t n = size * count;
  if (r->body.size() + n > r->limit) {
    r->too_long = true;
    return 0;  // ends the transfer
  }
  r->body.append(data, n);
  return n;
}

// Called by curl while it prepares the TLS context. The certificates join the store curl already
// set up, and peer and host checks stay on.
CURLcode add_test_authorities(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    (void)X509_STORE_add_cert(store, cert);
    // The store holds its own reference, so ours is released whether or not the add succeeded.
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  BIO_free(bio);
  return CURLE_OK;
}

// The test authorities, only while a local test service is in force.
std::optional<std::string> test_authorities() {
  // Checked before the variable is read, so with the production address the test file is not even
  // opened.
  if (!is_local_test_url(cloud_base_url())) return std::nullopt;
  const char* path = std::getenv(kTestCaEnv);
  if (!path || !*path) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Performs one request on a fresh handle. `body`, `authorities` and the header list are passed to
// curl by pointer and must live until the transfer ends.
HopResult run_hop(const Hop& hop, const std::string& body, const std::string& authorization,
                  const std::optional<std::string>& authorities, std::chrono::milliseconds time_left,
                  std::size_t limit = kMaxAnswerBytes) {
  HopResult r;
  r.limit = limit;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return r;
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  auto add_header = [&](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    // Append returns the head of the list, which is the old pointer once the list has an entry.
    // Releasing first keeps reset from freeing the list it is about to hold. When append fails the
    // old list stays as it was.
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  add_header(kNoExpect);
  if (hop.authorised && !authorization.empty()) add_header(authorization.c_str());

  curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // exchange follows redirects itself, so that it can drop the site token and keep to the shared
  // deadline.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Must be above zero, since curl reads 0 as no time limit; exchange checks this before each hop.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(time_left.count()));
  if (authorities) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_test_authorities);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*authorities);
  }
  switch (hop.method) {
    case Method::post:
      add_header(kJsonContentType);
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // The explicit size keeps curl from measuring the text up to a zero byte. curl does not copy
      // the data set by the next call.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      break;
    case Method::del:
      // Selects a request without a body; the custom name then replaces GET on the wire.
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case Method::get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);

  const CURLcode done = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  if (r.status == 0) return r;
  // The status is read even after a failed transfer. A connection lost after a 200 head gives
  // status 200 with body_failed set, not a missing connection.
  r.body_failed = done != CURLE_OK;
  char* location = nullptr;
  // curl gives the full target address, with a relative one already resolved. The text belongs to
  // the handle, so it is copied before the handle is freed.
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) r.location = location;
  return r;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The method of the next hop, as browsers and curl change it.
Method redirected_method(Method method, long status) {
  // A 303 turns even a DELETE into a GET. A POST becomes a GET on 301 and 302 but is sent again
  // with its body on 307 and 308.
  if (status == 303) return Method::get;
  if ((status == 301 || status == 302) && method == Method::post) return Method::get;
  return method;
}

// The last hop's result, redirects followed within one time limit; none on a transport failure.
std::optional<HopResult> exchange(std::string_view base_url, Method first_method, std::string_view path,
                                  const State* state, const std::string& body_text, std::size_t limit,
                                  std::chrono::seconds time_limit) {
  if (!curl_ready()) return std::nullopt;
  // The steady clock keeps the limit right when the system time is changed during the exchange.
  const auto deadline = platform::steady_now() + time_limit;
  const std::string authorization = state ? "Authorization: Bearer " + state->site_id + "." + state->secret : "";
  const auto authorities = test_authorities();
  Hop hop{std::string(base_url) + std::string(path), first_method, true};
  HopResult r;
  for (int redirects = 0;; ++redirects) {
    // Each hop gets what is left: if the first takes 12 of 20 seconds, the second has 8. Less than
    // a millisecond rounds down to 0 and ends here, so curl is not handed a 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::steady_now());
    if (left.count() <= 0) return std::nullopt;
    r = run_hop(hop, body_text, authorization, authorities, left, limit);
    if (r.status == 0) return std::nullopt;
    // A redirect status without a target counts as the final answer.
    if (!is_redirect(r.status) || !r.location) break;
    // Up to ten redirects are followed, so eleven requests at most; a redirect from the eleventh
    // gives no result.
    if (redirects == kMaxRedirects) return std::nullopt;
    // The token is left off from here on, even when the target is the same host.
    hop = Hop{*r.location, redirected_method(hop.method, r.status), false};
  }
  return r;
}

}  // namespace

std::string cloud_base_url() {
  const std::string production(production_base_url());
  const char* raw = std::getenv(kCloudUrlEnv);
  if (!raw || !base::is_valid_utf8(raw)) return production;
  std::string_view value = base::trim_space(raw);
  if (!value.starts_with(kLocalPrefix)) return production;
  while (value.ends_with('/')) value.remove_suffix(1);
  const std::string_view port = value.substr(std::min(value.size(), kLocalPrefix.size()));
  if (port.empty()) return production;
  // Digits alone are accepted after the colon, so "8080/test" also falls back to production.
  for (char c : port)
    if (c < '0' || c > '9') return production;
  return std::string(value);
}

bool is_local_test_url(std::string_view base_url) { return base_url != production_base_url(); }

base::Outcome<json::Value> cloud_request(std::string_view base_url, std::string_view method,
                                                      std::string_view path, const State* state,
                                                      const json::Value& body) {
  const Method first_method = method == kDelete ? Method::del : Method::post;
  const std::string body_text = first_method == Method::post ? json::dump(body) : std::string();
  auto r = exchange(base_url, first_method, path, state, body_text, kMaxAnswerBytes, kCloudTimeLimit);
  if (!r) return base::refuse(base::RefusalKind::unavailable, kNoConnectionText);
  // The status is not looked at here: a 403 carrying a JSON object is returned as an answer, and
  // the caller must use answer_ok to tell success.
  if (r->body_failed || r->too_long || !base::is_valid_utf8(r->body)) return base::refuse(base::RefusalKind::unavailable, kUnreadableAnswerText);
  auto answer = json::parse(r->body);
  if (!answer || !answer->is_object()) return base::refuse(base::RefusalKind::unavailable, kUnknownAnswerText);
  return std::move(*answer);
}

namespace {

// A body that was cut short is dropped whole, so callers cannot mistake part of it for the full
// answer.
base::Outcome<RawAnswer> raw_answer(std::optional<HopResult> r) {
  if (!r) return base::refuse(base::RefusalKind::unavailable, kNoConnectionText);
  RawAnswer answer;
  answer.status = r->status;
  answer.body_ok = !r->body_failed && !r->too_long;
  if (answer.body_ok) answer.body = std::move(r->body);
  return answer;
}

}  // namespace

base::Outcome<RawAnswer> cloud_get(std::string_view base_url, std::string_view path, const State* state,
                                                std::size_t max_bytes, std::chrono::seconds time_limit) {
  return raw_answer(exchange(base_url, Method::get, path, state, std::string(), max_bytes, time_limit));
}

base::Outcome<RawAnswer> cloud_post_raw(std::string_view base_url, std::string_view path,
                                                     const json::Value& body, std::size_t max_bytes,
                                                     std::chrono::seconds time_limit) {
  return raw_answer(exchange(base_url, Method::post, path, nullptr, json::dump(body), max_bytes, time_limit));
}

base::Outcome<json::Value> cloud_post(std::string_view base_url, std::string_view path,
                                                   const State* state, const json::Value& body) {
  return cloud_request(base_url, "POST", path, state, body);
}

bool answer_ok(const json::Value& answer) {
  const json::Value* ok = answer.find("ok");
  return ok && ok->kind == json::Value::Kind::Bool && ok->boolean;
}

// A `msg` that is not a text reads as empty and so gives way to the fallback as well.
std::string json_msg_or(const json::Value& answer, std::string_view fallback) {
  std::string msg = json_str_field(answer, "msg");
  return msg.empty() ? std::string(fallback) : msg;
}

std::string json_str_field(const json::Value& value, std::string_view name) {
  const json::Value* item = value.find(name);
  return item && item->is_string() ? item->text : std::string();
}

// Counts characters, not bytes, so a multi-byte character is not split. The result is copied while
// the temporary text still exists.
std::string json_str_field_max(const json::Value& value, std::string_view name, std::size_t max_chars) {
  return std::string(base::utf8_prefix(json_str_field(value, name), max_chars));
}

}  // namespace cloud
