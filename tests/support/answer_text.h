// The text of an answer a domain function hands back, as the common exit writes it, and that
// text read back (its members in the order written).
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/answer.h"
#include "base/json.h"
#include "http/answers.h"

namespace testing_support {

template <class Error>
std::expected<std::string, Error> answer_text(std::expected<base::Document, Error> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return http::document_text(std::move(*answer));
}

inline base::json::Value answer_value(base::Document answer) {
  return base::json::parse_ordered(http::document_text(std::move(answer))).value_or(base::json::Value{});
}

template <class Error>
std::expected<base::json::Value, Error> answer_value(std::expected<base::Document, Error> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer_value(std::move(*answer));
}

}  // namespace testing_support
