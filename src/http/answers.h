// The one writer of HTTP answers and the JSON answer helpers used by every handler.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/io_error.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "net/status_lines.h"

namespace http {

// A handler's answer. The status is the text after "HTTP/1.1 " on the status line.
struct HttpResponse {
  std::string_view status;
  std::string_view content_type;
  std::string body;
};

using net::kStatusBadGateway;
using net::kStatusBadRequest;
using net::kStatusConflict;
using net::kStatusContentTooLarge;
using net::kStatusForbidden;
using net::kStatusHeadersTooLarge;
using net::kStatusFound;
using net::kStatusNotFound;
using net::kStatusNotModified;
using net::kStatusOk;
using net::kStatusServerError;
using net::kStatusTooMany;
using net::kStatusUnauthorized;
using net::kStatusUnavailable;
inline constexpr std::string_view kContentJson = "application/json";
inline constexpr std::string_view kContentHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kContentPlain = "text/plain";
inline constexpr std::string_view kContentPlainUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kContentSqlite = "application/vnd.sqlite3";

// Writes all of the bytes to one connection (plain socket, TLS, or the remote-port stream).
using WriteAll = std::function<base::IoStatus(std::string_view bytes)>;

// The header lines that every answer carries after its content headers, each ending in CR LF.
inline constexpr std::string_view kFixedHeaderLines =
    "Connection: close\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: same-origin\r\n"
    "Content-Security-Policy-Report-Only: default-src 'self'; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; base-uri 'self'; object-src 'none'; "
    "frame-ancestors 'none'\r\n";

// The fixed header set, then `extra_headers` (empty, or complete lines ending in CR LF), then
// the empty line: one call of `write_all`; the body in a second call unless the first failed.
base::IoStatus write_response(const WriteAll& write_all, std::string_view status, std::string_view content_type,
                        std::string_view body, std::string_view extra_headers = {});

// The writer of an answer to HEAD: the status line and header block, as the GET's answer has
// them, go out through `write`; what follows them is dropped.
WriteAll without_body(WriteAll write);

// The header block that `write_response` sends (for writers that need it separately).
std::string response_head(std::string_view status, std::string_view content_type, std::size_t body_length,
                          std::string_view extra_headers);

// Whether an If-None-Match header value names the entity tag: "*", or a comma-separated list of
// tags one of which, weak ("W/") or not, is `tag` (a quoted tag). An empty tag is never named.
bool none_match_lists(std::string_view if_none_match, std::string_view tag);

// 200 with the JSON body.
HttpResponse json_ok(std::string body);
// How the message of an {"ok":…,"msg":…} envelope is written: its double quotes made apostrophes
// and its line feeds spaces (every route but a few), or kept as they are and escaped as answers
// escape texts (the organisation and schedule routes, whose answers always kept them).
enum class MessageQuotes { apostrophes, kept };
// Where "msg" stands: after "ok" (nearly every route), or before it, as the branch-host screen's
// pairing answers and the password reset's have always had it.
enum class EnvelopeOrder { ok_first, msg_first };

// {"ok":<flag>,"msg":"<message>"}, the one envelope, with "field" after them when the answer is
// about one form field or table row: the message as `quotes` says, then escaped as answers escape
// texts. Only this writes "ok" in an answer about one thing done or refused.
// `empty_list`, when named, follows as an empty array: the list a page reads from the answer.
std::string envelope(bool ok, std::string_view message, MessageQuotes quotes = MessageQuotes::apostrophes,
                     std::string_view field = {}, EnvelopeOrder order = EnvelopeOrder::ok_first,
                     std::string_view empty_list = {});

// The text of a document a route hands back: its body in one dump. With `envelope`, the only
// writer of answers.
std::string document_text(base::Document document);

// 200 with the JSON body, or 500 with "資料讀取失敗，請稍後重試" (the error goes to stderr).
HttpResponse respond_json_or_500(db::Result<std::string> outcome);
HttpResponse respond_json_or_500(base::Outcome<std::string> outcome);
HttpResponse respond_json_or_500(std::string body);  // a body already read: 200

// The status a refusal of this kind answers with where its route fixes none: invalid input and an
// amount overflow 400, forbidden 403, not found 404, a conflict, an approved month or an unusable
// source 409, a database or stored-document failure 500, an official source 502, unavailable 503.
std::string_view refusal_status(base::RefusalKind kind);
// envelope(false, text) at the status the refusal's kind picks.
HttpResponse refusal_answer(const base::Refusal& refusal);
// envelope(false, text) at the status the route fixes for its refusals whatever their kind
// (most console routes answer 200 with ok false; some 400 Bad Request).
HttpResponse refusal_answer(std::string_view status, std::string_view text);

// A refusal that goes out at the status its kind picks (refusal_status) whatever its row fixes, its
// message's quotes made apostrophes: what a route that answers its refusals at one status refuses
// before it did anything the page could correct (a body it could not read, a filter it cannot use),
// and a forbidden one for a permission a handler needs on top of its row's rule, which every row
// answers with 403.
base::Refusal at_its_kind(base::RefusalKind kind, std::string_view text);

// How a route's refusals go out, a member of its row: the envelope with ok false at the status the
// refusal's kind picks (refusal_status), or at one status whatever the kind (200 for most console
// routes), its message written as `quotes` says, as the message of a sentence the route hands back is.
struct RefusalRule {
  std::string_view status = {};  // empty: by the refusal's kind
  MessageQuotes quotes = MessageQuotes::apostrophes;
  EnvelopeOrder order = EnvelopeOrder::ok_first;
  std::string_view empty_list = {};  // a list member a refusal carries empty, as its page reads it
};
inline constexpr RefusalRule kRefuseByKind{};
inline constexpr RefusalRule kRefuseOkFalse{kStatusOk};
inline constexpr RefusalRule kRefuseBadRequest{kStatusBadRequest};
inline constexpr RefusalRule kRefuseOkFalseQuotesKept{kStatusOk, MessageQuotes::kept};
constexpr RefusalRule refuse_at(std::string_view status) { return RefusalRule{status}; }
// The answer to a refusal that a route hands back, as its row's rule says.
HttpResponse refusal_answer(const RefusalRule& rule, const base::Refusal& refusal);

// What a step that may find its state changed under it reports: done, or a conflict.
struct StepOutcome {
  bool conflict = false;
  std::string message;
};
// 200 with envelope(true, message), or 409 with envelope(false, message).
HttpResponse outcome_response(const StepOutcome& outcome);

// {"status":…,"label":…,"detail":…}, one step of an access diagnosis; the status is one of the
// diagnosis's fixed words ("ok", "blocked", "unknown").
std::string diag_step_json(std::string_view status, std::string_view label, std::string_view detail);

inline constexpr std::string_view kBusyText = net::kBusyText;
inline constexpr std::string_view kBusyExtraHeaders = net::kBusyExtraHeaders;

inline constexpr std::string_view kReadFailedText = "資料讀取失敗，請稍後重試";
// The database cannot be opened, read or written (read-only, full, broken).
inline constexpr std::string_view kDatabaseDownText = "資料庫暫時無法使用";

}  // namespace http
