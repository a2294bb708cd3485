// The site's client of the central cloud service: where the service is, one authorised JSON
// call and how its outcome reads. Every call makes its own connection; nothing is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cloud/cloud_state.h"

namespace cloud {

// A local test service instead of the production one: "http://127.0.0.1:" and a port.
inline constexpr const char* kCloudUrlEnv = "ORVI_ACCESS_CLOUD_URL";
// A PEM file of test certificate authorities, trusted only while a local test service is in
// force (never with the production base URL).
inline constexpr const char* kTestCaEnv = "ORVI_ACCESS_TEST_CA";

inline constexpr std::string_view kNoConnectionText = "無法連線雲端服務，請確認這台電腦可以上網";
inline constexpr std::string_view kUnreadableAnswerText = "雲端服務的回應讀取失敗";
inline constexpr std::string_view kUnknownAnswerText = "雲端服務的回應無法辨識";
inline constexpr std::string_view kCloudRefusedText = "雲端服務拒絕了這個要求";

// One limit for the whole exchange, redirects included, from name resolution to the last byte.
inline constexpr std::chrono::seconds kCloudTimeLimit{20};
inline constexpr std::size_t kMaxAnswerBytes = 65536;
inline constexpr int kMaxRedirects = 10;

// The base URL in force, read from the environment on every call.
std::string cloud_base_url();

// True when `base_url` is not the production one.
bool is_local_test_url(std::string_view base_url);

// The answer object, or one of the three failure texts above. An answer whose `ok` is not true
// is still an answer. With a state the site token is sent as "Authorization: Bearer …" (to the
// first address only, never to a redirected one). "DELETE" sends no body; any other method is
// a POST of the compact body.
base::Outcome<base::json::Value> cloud_request(std::string_view base_url, std::string_view method,
                                                            std::string_view path, const State* state,
                                                            const base::json::Value& body);
// The status and raw body of one GET; `body_ok` is false (and the body empty) when the body
// could not be read whole within `max_bytes`. A transport failure is kNoConnectionText.
struct RawAnswer {
  long status = 0;
  bool body_ok = false;
  std::string body;
};
base::Outcome<RawAnswer> cloud_get(std::string_view base_url, std::string_view path, const State* state,
                                                std::size_t max_bytes, std::chrono::seconds time_limit);
base::Outcome<base::json::Value> cloud_post(std::string_view base_url, std::string_view path,
                                                         const State* state, const base::json::Value& body);
// One unauthorised POST of the compact body to another server of ours (a head office), read like
// cloud_get: the status and raw body whatever the status.
base::Outcome<RawAnswer> cloud_post_raw(std::string_view base_url, std::string_view path,
                                                     const base::json::Value& body, std::size_t max_bytes,
                                                     std::chrono::seconds time_limit);

// Success is only `ok` equal to the boolean true.
bool answer_ok(const base::json::Value& answer);

// The answer's `msg` when it is a non-empty text, else the fallback.
std::string json_msg_or(const base::json::Value& answer, std::string_view fallback);

// The member when `value` is an object and the member a text, else "".
std::string json_str_field(const base::json::Value& value, std::string_view name);
// The same, cut to its first `max_chars` characters.
std::string json_str_field_max(const base::json::Value& value, std::string_view name, std::size_t max_chars);

}  // namespace cloud
