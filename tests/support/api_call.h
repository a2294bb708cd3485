// Calls one route handler the way the route chain hands a request over: the connection the
// router opened, a signed-in principal, the active card machines. For handler tests that look at
// the answer; permissions and the gate are the router's and are tested through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/context.h"

namespace testing_support {

// What the handler answered: its own answer, or what it wrote to the connection itself.
struct ApiReply {
  std::string status;        // "200 OK"
  std::string content_type;  // "application/json"
  std::string body;
  std::string extra_headers;  // lines the handler added (Set-Cookie, ...), each ending in CR LF
  bool passed = false;        // the handler declined the request
};

// The text percent-encoded for a form field value (every byte but letters, digits and "-._~").
std::string form_encode(std::string_view text);
// The body the common exit writes for what a handler or operation handed back, a refusal
// answered as `rule` says (most console routes: ok false at 200).
std::string answer_body(api::RouteResult result, const http::RefusalRule& rule = http::kRefuseOkFalse);
// The fields as a form body (or a query), each name and value percent-encoded.
std::string form_body(const http::ParamMap& fields);

class ApiCaller {
 public:
  explicit ApiCaller(std::string db_path) : db_path_(std::move(db_path)) {}

  // The principal: account 1, "admin" with the admin role, every permission.
  std::int64_t account = 1;
  std::string username = "admin";
  std::string role = "admin";
  std::vector<std::string> permissions = {"access", "attendance", "devices", "members",
                                          "payroll", "people", "remote", "system"};
  std::vector<std::string> denied;
  std::optional<std::uint32_t> user_no;
  // The request's headers, lower-case names (a cookie, say).
  std::unordered_map<std::string, std::string> headers;
  // Runs on the filled context just before the handler: a test sets other card machines here, or
  // drops a table on the connection (a new connection would create it again) to see a failed read.
  std::function<void(api::RequestContext&)> before_call;

  ApiReply get(api::Handler handler, const std::string& target) const;
  ApiReply post(api::Handler handler, const std::string& target, const std::string& body) const;
  ApiReply call(api::Handler handler, const std::string& method, const std::string& target,
                const std::string& body) const;

 private:
  std::string db_path_;
};

}  // namespace testing_support
