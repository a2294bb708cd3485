// URL-encoded form bodies and short readers of the JSON answers of console handlers.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "http/answers.h"
#include "support/api_call.h"

namespace people_test {

using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Encodes byte by byte, so a UTF-8 character becomes one escape per byte: 王 gives %E7%8E%8B. The
// unsigned loop variable keeps bytes from 0x80 upwards non-negative, which isalnum requires.
inline std::string enc(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

inline std::string form(Fields fields) {
  std::string out;
  // An empty value is still sent as "key=", so a test can tell a field sent empty from one left
  // out.
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + enc(k) + "=" + enc(v);
  return out;
}

inline base::json::Value parsed(const testing_support::ApiReply& r) {
  auto v = base::json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : base::json::Value{};
}

// "ok:" and the message for success, else the refusal text.
inline std::string said(const testing_support::ApiReply& r) {
  // A refusal is expected to arrive with the OK status too; success and refusal differ in the "ok"
  // member alone.
  EXPECT_EQ(r.status, http::kStatusOk);
  auto v = parsed(r);
  const auto* ok = v.find("ok");
  const auto* msg = v.find("msg");
  if (!ok || !msg) return "<bad answer " + r.body + ">";
  return ok->boolean ? "ok:" + msg->text : msg->text;
}

}  // namespace people_test
