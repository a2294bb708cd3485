#include "http/answers.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string.h>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/strings.h"

namespace http {


std::string response_head(std::string_view status, std::string_view content_type, std::size_t body_length,
                          std::string_view extra_headers) {
  std::string head;
  head.reserve(512 + extra_headers.size());
  head += "HTTP/1.1 ";
  head += status;
  head += "\r\n";
  // A 304 describes no body of its own: a length or type would be taken for those of the 200.
  if (status != kStatusNotModified) {
    head += "Content-Type: ";
    head += content_type;
    head += "\r\nContent-Length: ";
    head += std::to_string(body_length);
    head += "\r\n";
  }
  head += kFixedHeaderLines;
  head += extra_headers;
  head += "\r\n";
  return head;
}

base::IoStatus write_response(const WriteAll& write_all, std::string_view status, std::string_view content_type,
                        std::string_view body, std::string_view extra_headers) {
  if (auto st = write_all(response_head(status, content_type, body.size(), extra_headers)); !st) return st;
  return write_all(body);
}

std::string envelope(bool ok, std::string_view message, MessageQuotes quotes, std::string_view field,
                     EnvelopeOrder order, std::string_view empty_list) {
  std::string changed(message);
  if (quotes == MessageQuotes::apostrophes)
    for (char& c : changed) {
      if (c == '"') c = '\'';
      else if (c == '\n') c = ' ';
    }
  std::string out;
  base::json::Writer w(out);
  w.open_object();
  if (order == EnvelopeOrder::msg_first) w.member("msg", changed).member("ok", ok);
  else w.member("ok", ok).member("msg", changed);
  if (!field.empty()) w.member("field", field);
  if (!empty_list.empty()) w.open_array(empty_list).close_array();
  w.close_object();
  return out;
}

std::string document_text(base::Document document) {
  // A body written whole already is its own text: moved, not copied, as long answers are.
  if (document.body.kind == base::json::Value::Kind::Written) return std::move(document.body.text);
  return base::json::dump(document.body, document.escape);
}

bool none_match_lists(std::string_view if_none_match, std::string_view tag) {
  if (tag.empty()) return false;
  for (std::string_view rest = if_none_match; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view item = base::trim_ascii(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item == "*") return true;
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == tag) return true;
  }
  return false;
}

WriteAll without_body(WriteAll write) {
  // How much of the blank line's "\r\n\r\n" the bytes so far end with; 4 once the head is out.
  auto matched = std::make_shared<std::size_t>(0);
  return [write = std::move(write), matched](std::string_view bytes) -> base::IoStatus {
    constexpr std::string_view kEnd = "\r\n\r\n";
    if (*matched == kEnd.size()) return {};
    std::size_t i = 0;
    while (i < bytes.size() && *matched < kEnd.size()) {
      const char c = bytes[i++];
      *matched = c == kEnd[*matched] ? *matched + 1 : c == '\r' ? 1 : 0;
    }
    return write(bytes.substr(0, i));
  };
}

HttpResponse json_ok(std::string body) { return HttpResponse{kStatusOk, kContentJson, std::move(body)}; }

std::string_view refusal_status(base::RefusalKind kind) {
  using base::RefusalKind;
  switch (kind) {
    case RefusalKind::invalid_input: return kStatusBadRequest;
    case RefusalKind::not_found: return kStatusNotFound;
    case RefusalKind::conflict: return kStatusConflict;
    case RefusalKind::forbidden: return kStatusForbidden;
    case RefusalKind::storage:
    case RefusalKind::stored_invalid: return kStatusServerError;
    case RefusalKind::outside_source: return kStatusBadGateway;
    case RefusalKind::unavailable: break;
  }
  return kStatusUnavailable;
}

HttpResponse refusal_answer(const base::Refusal& refusal) { return refusal_answer(refusal_status(refusal.kind), refusal.text); }

HttpResponse refusal_answer(std::string_view status, std::string_view text) {
  return HttpResponse{status, kContentJson, envelope(false, text)};
}

base::Refusal at_its_kind(base::RefusalKind kind, std::string_view text) {
  return base::Refusal{.kind = kind, .text = std::string(text), .at_its_kind = true};
}

HttpResponse refusal_answer(const RefusalRule& rule, const base::Refusal& refusal) {
  if (refusal.at_its_kind)
    return HttpResponse{refusal_status(refusal.kind), kContentJson,
                        envelope(false, refusal.text, MessageQuotes::apostrophes, refusal.subject)};
  const std::string_view status = rule.status.empty() ? refusal_status(refusal.kind) : rule.status;
  return HttpResponse{status, kContentJson, envelope(false, refusal.text, rule.quotes, refusal.subject, rule.order, rule.empty_list)};
}

HttpResponse outcome_response(const StepOutcome& outcome) {
  if (outcome.conflict) return HttpResponse{kStatusConflict, kContentJson, envelope(false, outcome.message)};
  return HttpResponse{kStatusOk, kContentJson, envelope(true, outcome.message)};
}

std::string diag_step_json(std::string_view status, std::string_view label, std::string_view detail) {
  return base::json::dump(base::json::ordered({{"status", status}, {"label", label}, {"detail", detail}}));
}

namespace {

HttpResponse read_failed(std::string_view text) {
  std::fputs(fmt::format("API database query failed: {}\n", text).c_str(), stderr);
  return HttpResponse{kStatusServerError, kContentJson, envelope(false, kReadFailedText)};
}

}  // namespace

HttpResponse respond_json_or_500(db::Result<std::string> outcome) {
  if (outcome) return respond_json_or_500(std::move(*outcome));
  return read_failed(outcome.error().display());
}

HttpResponse respond_json_or_500(base::Outcome<std::string> outcome) {
  if (outcome) return respond_json_or_500(std::move(*outcome));
  return read_failed(outcome.error().text);
}

HttpResponse respond_json_or_500(std::string body) { return json_ok(std::move(body)); }

}  // namespace http
