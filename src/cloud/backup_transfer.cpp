#include "cloud/backup_transfer.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"
#include "cloud/cloud_client.h"

namespace cloud {
namespace {

constexpr const char* kProtocols = "http,https";
constexpr const char* kNoExpect = "Expect:";

struct Sink {
  TransferAnswer answer;
  std::size_t limit = 0;
  bool too_long = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (s->answer.body.size() + n > s->limit) {
    s->too_long = true;
    return 0;
  }
  s->answer.body.append(data, n);
  return n;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) s->answer.headers.clear();  // a new answer head (after an interim one)
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    s->answer.headers[base::ascii_lower(line.substr(0, colon))] = std::string(base::trim_ascii(line.substr(colon + 1)));
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

base::Outcome<TransferAnswer> transfer(std::string_view base_url, std::string_view path,
                                                    const State& state, const std::vector<std::string>& lines,
                                                    const std::string_view* put_body, std::size_t limit) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return base::refuse(base::RefusalKind::unavailable, kNoConnectionText);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return base::refuse(base::RefusalKind::unavailable, kNoConnectionText);
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  add("Authorization: Bearer " + state.site_id + "." + state.secret);
  for (const auto& l : lines) add(l);
  add(kNoExpect);
  const std::string url = std::string(base_url) + std::string(path);
  Sink sink;
  sink.limit = limit;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // the token never goes to another address
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(kBackupTransferTimeLimit.count()));
  if (put_body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(put_body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, put_body->data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  const CURLcode done = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &sink.answer.status);
  if (sink.answer.status == 0) return base::refuse(base::RefusalKind::unavailable, kNoConnectionText);
  sink.answer.body_complete = done == CURLE_OK && !sink.too_long;
  if (!sink.answer.body_complete) sink.answer.body.clear();
  return std::move(sink.answer);
}

}  // namespace

base::Outcome<TransferAnswer> backup_transfer_put(std::string_view base_url, std::string_view path,
                                                               const State& state,
                                                               const std::vector<std::string>& header_lines,
                                                               std::string_view body, std::size_t max_answer_bytes) {
  return transfer(base_url, path, state, header_lines, &body, max_answer_bytes);
}

base::Outcome<TransferAnswer> backup_transfer_get(std::string_view base_url, std::string_view path,
                                                               const State& state, std::size_t max_answer_bytes) {
  return transfer(base_url, path, state, {}, nullptr, max_answer_bytes);
}

}  // namespace cloud
