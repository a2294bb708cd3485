/*
 * Implements what route handlers share: writing answers, naming the client, asking about the
 * signed-in principal, reading bodies and wrapping reads as results. The body readers first look
 * at body_file, because a spooled body leaves body_text empty. principal and holds need a session
 * already in the context, while actor also works without one.
 */
#include "api/context.h"

#include "auth/route_permissions.h"
#include "base/strings.h"
#include "http/encoding.h"
#include "base/utf8.h"

namespace api {

std::string_view HttpRequest::header(std::string_view name) const {
  // Keys are stored in lower case, so the name must be given that way: "X-Forwarded-For" would
  // find nothing. The view returned points into the request's map.
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

base::IoStatus RequestContext::answer(std::string_view status, std::string_view content_type, std::string_view body,
                                     std::string_view extra_headers) const {
  // Declared before the write so that it lives until the whole response has been handed over.
  const net::HeldSends together(conn);
  return http::write_encoded_response(write, takes_gzip, status, content_type, body, extra_headers);
}

base::IoStatus RequestContext::answer_gzipped(std::string_view status, std::string_view content_type,
                                              std::string_view gzipped) const {
  const net::HeldSends together(conn);
  return http::write_gzipped_response(write, status, content_type, gzipped);
}

std::optional<std::int64_t> RequestContext::actor() const {
  if (!session) return std::nullopt;
  return session->principal.id;
}

std::string client_text(const HttpRequest& req, const RequestContext& ctx) {
  // The tunnel's client goes first, and the forwarded header is then not looked at. Otherwise the
  // header counts only when the proxy is trusted, and one that does not parse as an address falls
  // back to client_addr.
  if (ctx.tunnel_host) return base::ip_text(ctx.client_addr);
  if (ctx.forward_trusted)
    if (auto ip = base::parse_ip(req.header("x-forwarded-for"))) return base::ip_text(*ip);
  return base::ip_text(ctx.client_addr);
}

bool is_loopback_client(const RequestContext& ctx) { return base::is_loopback(ctx.client_addr); }

std::string set_cookie_line(const RequestContext& ctx, std::string_view cookie) {
  // The closing CR LF is required of each line in answer's extra_headers. On a secure connection
  // "a=b" becomes "Set-Cookie: a=b; Secure".
  return "Set-Cookie: " + std::string(cookie) + (ctx.secure ? "; Secure" : "") + "\r\n";
}

// Dereferences the session unchecked, so call this, and holds, only once a session has been found.
const auth::AccountSession& principal(const RequestContext& ctx) { return ctx.session->principal; }

bool holds(const RequestContext& ctx, std::string_view permission) {
  return auth::has_permission(principal(ctx).permissions, permission);
}

base::Refusal refused(std::string_view text) { return http::at_its_kind(base::RefusalKind::forbidden, text); }

// Without a "?" find returns npos and the whole target is kept. The view is valid as long as the
// target's text.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

base::IoResult<std::string> whole_body_text(const HttpRequest& req) {
  if (!req.body_file) return req.body_text;
  auto bytes = http::read_spooled_body(*req.body_file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Valid text is handed on as it is, not copied.
  if (base::is_valid_utf8(*bytes)) return std::move(*bytes);
  return base::utf8_lossy(*bytes);
}

base::IoResult<http::ParamMap> whole_body_form(const HttpRequest& req) {
  if (!req.body_file) return http::parse_query(req.body_text);
  return http::read_spooled_form(*req.body_file);
}

base::IoResult<http::SpooledForm> whole_body_form_files(const HttpRequest& req) {
  if (!req.body_file) return http::SpooledForm{http::parse_query(req.body_text), {}};
  return http::read_spooled_form_files(*req.body_file);
}

base::IoResult<FormText> form_text(const http::SpooledForm& form, std::string_view name) {
  const auto it = form.files.find(name);
  if (it == form.files.end()) return FormText{std::nullopt, http::query_value(form.values, name)};
  auto mapped = http::MappedBody::map(it->second);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  FormText out{std::move(*mapped), {}};
  // Taken from out.mapped after the move, so the view refers to the mapping that the result itself
  // owns.
  out.text = out.mapped->text();
  return out;
}

base::IoResult<std::optional<std::string>> form_value(const http::SpooledForm& form, std::string_view name) {
  // Files are searched first, then the values in memory. A member sent empty gives an empty
  // string, a missing one gives nothing; form_text does not tell these apart.
  if (const auto it = form.files.find(name); it != form.files.end()) {
    auto bytes = http::read_spooled_body(*it->second);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::optional<std::string>(std::move(*bytes));
  }
  const std::string* v = http::find_param(form.values, name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

RouteResult document_or_500(db::Result<std::string> read) {
  if (!read) return http::respond_json_or_500(std::move(read));
  return base::document(std::move(*read));
}

RouteResult document_or_500(base::Outcome<std::string> read) {
  if (!read) return http::respond_json_or_500(std::move(read));
  return base::document(std::move(*read));
}

RouteResult document_or_500(std::string body) { return base::document(std::move(body)); }

}  // namespace api
