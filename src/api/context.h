// What the router knows about the request it serves: the parsed request, the context that the
// admission checks and the gate fill in, and the shape of a route handler.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "auth/principal.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"
#include "devices/device_records.h"
#include "http/answers.h"
#include "http/body_spool.h"
#include "http/params.h"
#include "base/net_address.h"
#include "http/request_lock.h"
#include "net/streams.h"

namespace api {

struct HttpRequest {
  std::string method;  // as sent
  std::string target;  // as sent
  std::string path;    // target before the first "?"
  std::string query;   // after the first "?"
  std::unordered_map<std::string, std::string> headers;  // lower-case names, trimmed values
  std::string body_bytes;
  std::string body_text;  // body_bytes as lossy UTF-8; empty for the two raw-upload routes
  // A body above http::kSpoolAbove bytes stays in this file; body_bytes and body_text are then empty.
  std::shared_ptr<const http::SpooledBody> body_file;
  // Held from when a body above http::kTurnAbove is whole until the request ends.
  std::shared_ptr<const http::UploadTurn> upload_turn;
  // Held from the head of such a body until the request ends: its session's one large upload,
  // and its share of the bytes of large bodies at once.
  std::shared_ptr<const http::LargeUpload> large_upload;

  // The header's value, empty when absent.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const { return headers.contains(std::string(name)); }
};

// Which listener the connection came from.
enum class PortKind { local, lan_https, remote };

// The console's local port, as the running server that accepted the connection serves it.
struct ConsolePort {
  base::Document (*settings)(db::Db& db) = nullptr;  // the answer of GET /api/local-port
  std::uint16_t (*current)(db::Db& db) = nullptr;   // the port the console is served on
  // Where the console listens after moving it to the port, or the refusal.
  base::Outcome<base::SocketAddress> (*move)(db::Db& db, const std::string& db_path, std::uint16_t port) = nullptr;
};

struct RequestContext {
  net::Stream* conn = nullptr;
  http::WriteAll write;  // the connection's writer (the remote port's inserts its HSTS line)
  std::string db_path;      // where the files kept beside the database are
  db::Connect connect;      // opens the request's connection; a long poll opens its own with it
  PortKind port = PortKind::local;
  // The console port of the server that serves the connection; none where no server serves one
  // (tests), and then the routes that read or move it, and the LAN settings that must not take
  // it, are not answered.
  std::optional<ConsolePort> console_port;
  base::SocketAddress local_addr;
  base::IpAddress peer_addr;
  base::IpAddress client_addr;
  // Lower-cased; set only on a remote-port connection that carries a remote host name, which is
  // exactly when the remote-only rules apply.
  std::optional<std::string> remote_host;
  std::optional<std::string> tunnel_host;
  bool forwarded_headers = false;  // some header names another client (http::names_another_client)
  bool forward_trusted = false;
  bool secure = false;
  bool takes_gzip = false;  // the request's Accept-Encoding takes gzip
  std::string expected_origin;
  std::optional<http::ProxySettings> proxy;
  http::RequestLockGuard lock;
  std::optional<db::Db> db;  // the session connection, opened by the admission checks
  bool needs_setup = false;
  std::optional<auth::FoundSession> session;  // the signed-in principal, found by the session lookup
  std::vector<::devices::ActiveDevice> devices;  // read once for the route chain

  bool remote() const { return remote_host.has_value(); }
  // The audit actor: the principal's account id (negative for a remote-support session).
  std::optional<std::int64_t> actor() const;
  // Writes an answer with the fixed header set (and the extra lines, each ending in CR LF), its
  // body compressed when the client takes gzip and the answer is text of a few KiB or more.
  base::IoStatus answer(std::string_view status, std::string_view content_type, std::string_view body,
                       std::string_view extra_headers = {}) const;
  // The same with a body compressed beforehand, for a client that takes gzip.
  base::IoStatus answer_gzipped(std::string_view status, std::string_view content_type, std::string_view gzipped) const;
};

// What a route hands back, for the common exit to write: a raw answer (a file, a page); a refusal,
// which the exit answers as the route's row says (http::RefusalRule); a sentence or a document,
// each carrying how the audit trail records the call; Done when it has written its own answer (or
// closed the connection without one); Pass when it declines and the walk goes on.
struct Done {
  base::IoStatus status;
};
struct Pass {};
using RouteResult = std::variant<http::HttpResponse, base::Refusal, base::Sentence, base::Document, Done, Pass>;
// What an operation handed back, for the common exit: its refusal, or its sentence or document.
template <class T>
RouteResult outcome_result(base::Outcome<T> done) {
  if (!done) return std::move(done.error());
  return std::move(*done);
}
// The document read, or the failed read's 500 "資料讀取失敗，請稍後重試" (the error goes to stderr).
RouteResult document_or_500(db::Result<std::string> read);
RouteResult document_or_500(base::Outcome<std::string> read);
RouteResult document_or_500(std::string body);
// The same for a document that holds its flag (a failed read only of exactly these types, so that
// a bare std::unexpected still picks the text overloads above).
template <class Read>
  requires std::same_as<Read, db::Result<base::Document>> || std::same_as<Read, base::Outcome<base::Document>>
RouteResult document_or_500(Read read) {
  using Text = std::expected<std::string, typename Read::error_type>;
  if (!read) return http::respond_json_or_500(Text(std::unexpect, std::move(read.error())));
  return std::move(*read);
}

using Handler = RouteResult (*)(const HttpRequest& req, RequestContext& ctx);

// Where a step leaves the request: nothing when it goes on, else the result it ended with.
using StepEnd = std::optional<base::IoStatus>;

// Who the client is for limits and audit rows: the tunnel's client, the trusted proxy's
// forwarded client, or the client address.
std::string client_text(const HttpRequest& req, const RequestContext& ctx);

// The client is this machine: IPv4 127.0.0.0/8 or IPv6 ::1.
bool is_loopback_client(const RequestContext& ctx);

// The Set-Cookie line of a cookie the router sets, with "; Secure" on a secure connection.
std::string set_cookie_line(const RequestContext& ctx, std::string_view cookie);

// The signed-in principal of a request behind the gate.
const auth::AccountSession& principal(const RequestContext& ctx);
// Whether the principal behind the gate holds the permission.
bool holds(const RequestContext& ctx, std::string_view permission);
// A permission a route needs on top of the route table's: a forbidden refusal at its kind, which
// every row answers with 403.
base::Refusal refused(std::string_view text);

// The target before its first "?".
std::string_view path_of(std::string_view target);

// The body as lossy UTF-8 text, read back from its temporary file when it arrived too large to
// be kept in memory.
base::IoResult<std::string> whole_body_text(const HttpRequest& req);
// The URL-encoded form of the body; one in a temporary file is parsed while it is read.
base::IoResult<http::ParamMap> whole_body_form(const HttpRequest& req);
// The same form with each value over http::kSpoolAbove bytes of a spooled body left in a file.
base::IoResult<http::SpooledForm> whole_body_form_files(const HttpRequest& req);
// A member of such a form as text, its file mapped; empty when missing. The text of a member
// kept in memory points into the form, which must outlive it.
struct FormText {
  std::optional<http::MappedBody> mapped;
  std::string_view text;
};
base::IoResult<FormText> form_text(const http::SpooledForm& form, std::string_view name);
// A member's whole value, one left in its file read back; none when missing.
base::IoResult<std::optional<std::string>> form_value(const http::SpooledForm& form, std::string_view name);
inline constexpr std::string_view kBodyUnreadableText = "無法讀取暫存的上傳資料，未執行操作";

}  // namespace api
