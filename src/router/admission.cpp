#include "router/admission.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "cloud/cloud_build.h"
#include "db/damaged_file.h"
#include "event/collection_pause.h"
#include "lan/lan_https.h"
#include "cloud/remote_access.h"
#include "net/status_lines.h"
#include "router/dispatch.h"
#include "router/gate.h"
#include "router/route_table.h"
#include "http/answers.h"
#include "base/strings.h"

namespace router {
namespace {

using net::kNotFoundText;
constexpr std::string_view kHostRefusedText = "Host 不受信任";
constexpr std::string_view kCrossSiteText = "請從本機管理頁面重新操作";

base::IpAddress any_v4() { return base::IpAddress{}; }

base::IpAddress client_address(const api::HttpRequest& req, const api::RequestContext& ctx) {
  if (!ctx.remote()) return ctx.peer_addr;
  // The peer of the remote port is the local tunnel connector; only the tunnel's header names
  // the client, and a loopback value there is not believed.
  if (auto ip = base::parse_ip(req.header("cf-connecting-ip")); ip && !base::is_loopback(*ip)) return *ip;
  return any_v4();
}

bool is_local_host_form(std::string_view host, const base::SocketAddress& local) {
  const std::string port = std::to_string(local.port);
  return host == "localhost:" + port || host == "127.0.0.1:" + port || host == "[::1]:" + port ||
         host == base::socket_address_text(local);
}

bool host_accepted(std::string_view host, const api::RequestContext& ctx) {
  if (is_local_host_form(host, ctx.local_addr))
    return !(ctx.forwarded_headers && !ctx.forward_trusted && !ctx.remote());
  if (ctx.port == api::PortKind::lan_https) {
    const std::string port = std::to_string(ctx.local_addr.port);
    if (auto name = lan::lan_certificate_host(); name && base::iequals_ascii(host, *name + ":" + port))
      return true;
    if (auto name = lan::lan_announced_name(); name && base::iequals_ascii(host, *name + ":" + port)) return true;
  }
  if (ctx.forward_trusted && ctx.proxy) return base::iequals_ascii(host, ctx.proxy->public_host);
  return ctx.remote();
}

// What no route of the request reads or writes is answered without a connection: the session
// lookup needs one only for a session cookie (none is found without), and the public routes
// tried before it need their own row's word. A request that meets the gate without a session
// cookie is refused there whatever the database holds, so a stranger's requests cost none.
bool needs_connection(const api::HttpRequest& req, const Route* row, const api::RequestContext& ctx) {
  if (!served_before_gate(req)) return carries_session_cookie(req, ctx);
  if (!row || row->limits.db != DbUse::none) return true;
  return row->stage != Stage::before_session && carries_session_cookie(req, ctx);
}

// No connection opens: every request gets the database-down answer. While collection is paused
// for the database, the pause held in memory goes with it (as the health probe words it), so that
// the probe and the collection status still say that collection waits and nothing is lost.
api::StepEnd answer_database_down(const api::RequestContext& ctx) {
  auto pause = event::database_pause();
  // A file found damaged says so rather than that it is down for a while.
  const std::string text = db::damage_of(ctx.db_path).value_or(std::string(http::kDatabaseDownText));
  if (!pause) return write_refusal(ctx, http::kStatusUnavailable, text);
  // The router's own 503, written before any handler.
  auto body = base::answer_with_ok(false, base::json::ordered({{"msg", text}, {"collection_pause", pause->text}}));
  return ctx.answer(http::kStatusUnavailable, http::kContentJson, http::document_text(std::move(body)));
}

// The routes that replace the whole database (their rows say so): the way back from a damaged
// file, which they check as they always do before anything of theirs counts.
bool replaces_database(const Route* row) { return row && row->limits.replaces_database; }

// What writes while the file is written no more: the routes that put another database in place
// and the local sign-in that reaches them, whose session and audit rows are held in memory
// meanwhile (the remote sign-in's steps store what cannot be held).
bool writes_on_stopped_file(const Route* row, const api::RequestContext& ctx) {
  return replaces_database(row) || (row && row->limits.on_stopped_file && !ctx.remote());
}

// A read that answers whether or not a stopped file opens.
bool reads_without_stopped_file(const api::HttpRequest& req, const Route* row) {
  return req.method == "GET" && row && row->limits.on_stopped_file;
}

}  // namespace

base::IoStatus read_connection_facts(net::Stream& conn, api::RequestContext& ctx) {
  if (dynamic_cast<net::TlsStream*>(&conn)) ctx.port = api::PortKind::lan_https;
  else if (dynamic_cast<net::RemotePortStream*>(&conn)) ctx.port = api::PortKind::remote;
  else ctx.port = api::PortKind::local;
  auto local = base::local_address(conn.fd());
  if (!local) return std::unexpected(base::last_os_error());
  auto peer = base::peer_address(conn.fd());
  if (!peer) return std::unexpected(base::last_os_error());
  ctx.local_addr = *local;
  ctx.peer_addr = peer->ip;
  if (ctx.port == api::PortKind::remote)
    if (auto host = conn.remote_host()) ctx.remote_host = base::ascii_lower(*host);
  return {};
}

void take_request_lock(const api::HttpRequest& req, api::RequestContext& ctx) {
  const Route* row = find_route(req);
  // Bulk imports and restores run alone among POSTs; reads take no part in the lock.
  const http::LockMode lock = req.method != "POST" ? http::LockMode::none
                              : row                ? row->limits.lock
                                                   : http::LockMode::shared;
  ctx.lock = http::acquire_request_lock(lock);
}

api::StepEnd admit(const api::HttpRequest& req, api::RequestContext& ctx) {
  const Route* row = find_route(req);
  ctx.client_addr = client_address(req, ctx);
  const std::string_view host = req.header("host");

  if (ctx.remote()) {
    const std::string& s = *ctx.remote_host;
    const std::string c = base::ascii_lower(cloud::current_remote_host());
    ctx.tunnel_host = !s.empty() && !c.empty() && base::iequals_ascii(host, c) ? c : s;
    if (ctx.tunnel_host->empty() || !base::iequals_ascii(host, *ctx.tunnel_host))
      return ctx.answer(http::kStatusNotFound, http::kContentPlainUtf8, kNotFoundText);
    if (row && !row->limits.remote_refusal.empty())
      return write_refusal(ctx, http::kStatusForbidden, row->limits.remote_refusal);
  }

  ctx.proxy = http::read_proxy_settings();
  ctx.forwarded_headers = http::names_another_client(req.headers, ctx.remote());
  ctx.forward_trusted = !ctx.remote() && http::forwarded_client(ctx.peer_addr, req.headers, ctx.proxy);

  if (!host_accepted(host, ctx)) return write_refusal(ctx, http::kStatusForbidden, kHostRefusedText);

  if (ctx.tunnel_host) {
    ctx.expected_origin = "https://" + *ctx.tunnel_host;
    ctx.secure = true;
  } else if (ctx.forward_trusted && ctx.proxy) {
    ctx.expected_origin = "https://" + ctx.proxy->public_host;
    ctx.secure = true;
  } else if (ctx.port == api::PortKind::lan_https) {
    ctx.expected_origin = "https://" + std::string(host);
    ctx.secure = true;
  } else {
    ctx.expected_origin = "http://" + std::string(host);
    ctx.secure = false;
  }

  if (req.method == "POST") {
    const bool support_pass = ctx.remote() && row && row->limits.central_console_post &&
                              req.header("origin") == cloud::central_backoffice_origin();
    if (!support_pass &&
        (!req.has_header("origin") || req.header("origin") != ctx.expected_origin ||
         req.header("sec-fetch-site") == "cross-site"))
      return write_refusal(ctx, http::kStatusForbidden, kCrossSiteText);
  }

  // Nothing more is written to a database file found damaged (or moved under the program): a
  // write is refused in words before it is tried, until a restore replaces the file.
  const auto stopped = db::damage_of(ctx.db_path);
  if (req.method == "POST" && stopped && !writes_on_stopped_file(row, ctx))
    return write_refusal(ctx, http::kStatusUnavailable, *stopped);

  if (!needs_connection(req, row, ctx)) return std::nullopt;
  auto db = ctx.connect();
  // The health probe says what stopped the file whether or not it opens.
  if (!db && stopped && reads_without_stopped_file(req, row)) return std::nullopt;
  if (!db) return answer_database_down(ctx);
  ctx.db = std::move(*db);
  auto none = ctx.db->query_int_cached("SELECT NOT EXISTS(SELECT 1 FROM auth_accounts)");
  if (stopped && reads_without_stopped_file(req, row) && (!none || !*none)) return std::nullopt;
  if (!none || !*none) return base::IoStatus{};  // closed without an answer
  ctx.needs_setup = **none != 0;
  return std::nullopt;
}

}  // namespace router
