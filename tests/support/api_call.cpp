/*
 * Builds a request and a context from the caller's fields, runs one handler on them directly and
 * turns the outcome into an ApiReply. get and post go through call, which fills the request first,
 * because the route row is picked from it, and then the context on a freshly opened connection. A
 * handler's result ends in one of three ways: declined, written by the handler and parsed back
 * from the captured bytes, or rendered by router::answer_of under the row's refusal rule.
 * form_encode and form_body prepare the input of such calls.
 */
#include "support/api_call.h"

#include <gtest/gtest.h>

#include <cctype>

#include "base/strings.h"
#include "devices/device_records.h"
#include "router/dispatch.h"
#include "router/route_table.h"
#include "schema/open.h"

namespace testing_support {
namespace {

// The row whose rule answers the handler's refusals: the one of this handler that serves the
// request, else its first, else the one serving the request (a handler wrapped by a test).
const router::Route* row_of(api::Handler handler, const api::HttpRequest& req) {
  const router::Route* first = nullptr;
  for (const router::Route& r : router::route_table()) {
    if (r.handler != handler) continue;
    // One handler may serve several rows with different limits, so a row that matches this request
    // wins over an earlier one that does not.
    if (router::route_matches(r, req)) return &r;
    if (!first) first = &r;
  }
  return first ? first : router::find_route(req);
}

// Splits what a handler wrote itself ("HTTP/1.1 <status>", headers, empty line, body).
ApiReply parse_written(const std::string& raw) {
  ApiReply r;
  // Without an empty line head_end is npos: the whole text then counts as head and the body stays
  // empty.
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  r.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  const auto line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // The prefix is 9 characters long, so "HTTP/1.1 302 Found" gives "302 Found"; without the prefix
  // status stays empty.
  if (status_line.starts_with("HTTP/1.1 ")) r.status = status_line.substr(9);
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    // The last header lost its CR LF to the cut at head_end, so it runs to the end of head; at
    // then passes head.size() and the loop ends.
    auto next = head.find("\r\n", at);
    if (next == std::string::npos) next = head.size();
    const std::string line = head.substr(at, next - at);
    if (line.starts_with("Content-Type: ")) r.content_type = line.substr(14);
    if (line.starts_with("Set-Cookie: ") || line.starts_with("Location: ")) r.extra_headers += line + "\r\n";
    at = next + 2;
  }
  return r;
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // std::isalnum is undefined for negative values other than EOF, and a negative char would
    // index outside kHex. Byte 0xE7 becomes "%E7".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string answer_body(api::RouteResult result, const http::RefusalRule& rule) {
  return router::answer_of(rule, std::move(result)).response.body;
}

std::string form_body(const http::ParamMap& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

ApiReply ApiCaller::get(api::Handler handler, const std::string& target) const {
  return call(handler, "GET", target, {});
}

ApiReply ApiCaller::post(api::Handler handler, const std::string& target, const std::string& body) const {
  return call(handler, "POST", target, body);
}

ApiReply ApiCaller::call(api::Handler handler, const std::string& method, const std::string& target,
                         const std::string& body) const {
  api::HttpRequest req;
  req.method = method;
  req.target = target;
  req.path = std::string(api::path_of(target));
  // The one character between path and query is skipped: "/a?b=1" with the path "/a" gives "b=1".
  req.query = target.size() > req.path.size() ? target.substr(req.path.size() + 1) : std::string();
  req.body_bytes = body;
  req.headers = headers;
  const router::Route* row = row_of(handler, req);
  // As the router reads a body: an upload stays bytes, without its text form.
  if (!row || !row->limits.raw_body) req.body_text = base::utf8_lossy(body);

  std::string written;
  api::RequestContext ctx;
  ctx.write = [&written](std::string_view bytes) -> base::IoStatus {
    written.append(bytes);
    return {};
  };
  ctx.db_path = db_path_;
  ctx.connect = schema::connector(db_path_);
  // The router answers a connection that does not open before any handler runs; a test that
  // expects an answer sees this status in its place.
  auto db = schema::open_db(db_path_);
  if (!db) return ApiReply{.status = "connection did not open", .body = db.error().display()};
  // Listed while db still holds the connection, which the next statement moves into ctx. A failed
  // listing leaves ctx.devices as constructed.
  if (auto active = devices::list_active_devices(*db)) ctx.devices = std::move(*active);
  ctx.db = std::move(*db);
  auth::FoundSession session;
  session.principal.id = account;
  session.principal.username = username;
  session.principal.role = role;
  session.principal.permissions = permissions;
  session.principal.denied = denied;
  session.principal.user_no = user_no;
  ctx.session = std::move(session);
  if (before_call) before_call(ctx);

  api::RouteResult result = handler(req, ctx);
  if (std::holds_alternative<api::Pass>(result)) return ApiReply{.passed = true};
  if (std::holds_alternative<api::Done>(result)) return parse_written(written);
  // With no row at all there are no limits to ask, and refusals are answered by their kind.
  const auto answer = router::answer_of(row ? row->limits.refusals : http::kRefuseByKind, std::move(result)).response;
  return ApiReply{std::string(answer.status), std::string(answer.content_type), answer.body, {}, false};
}

}  // namespace testing_support
