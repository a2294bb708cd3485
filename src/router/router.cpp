#include "router/router.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "auth/audit.h"
#include "schema/open.h"
#include "schema/open_pool.h"
#include "devices/device_records.h"
#include "home/self_service.h"
#include "router/admission.h"
#include "router/dispatch.h"
#include "router/gate.h"
#include "router/request_reader.h"
#include "router/route_table.h"
#include "base/json.h"
#include "http/answers.h"
#include "http/body_spool.h"
#include "http/encoding.h"
#include "platform/clock.h"
#include "platform/free_memory.h"

namespace router {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRequestNotRecordedText = "無法保存操作紀錄，未執行操作";

// After a request whose documents built this much, the allocator's free memory goes back to the
// system: the threads of a burst of such requests would each keep what theirs used.
constexpr std::size_t kGiveBackAfter = std::size_t{4} << 20;

// A request that ran this long did work enough to leave freed memory in the allocator's pools
// (a month's evaluation, a large list); small quick ones leave next to none.
constexpr auto kLongRequest = 50ms;

// Requests being served, and whether a long one ended since memory was last given back: once
// none is served, freed memory goes back to the system, so that a burst of large pages does not
// leave the service at its peak.
std::atomic<int> g_serving{0};
std::atomic<bool> g_long_ended{false};

// A document was refused for what it would build: the answer says so whatever its handler made
// of the failed read (it may have taken it for a malformed one). The handler stopped at the
// read, so nothing was changed. Only a document the request sent is the sender's to make
// smaller: no document read from a request is longer than three times what it sent (a byte that
// is no UTF-8 reads as a three-byte replacement), so a longer one is the server's own, stored.
void answer_build_refusal(const base::json::RequestBuildBudget& built, const api::HttpRequest& req, Answer& answer) {
  switch (built.refusal()) {
    case base::json::BuildRefusal::none:
      return;
    case base::json::BuildRefusal::too_large: {
      const std::uint64_t body = req.body_file ? req.body_file->size() : req.body_bytes.size();
      const std::uint64_t sent = req.target.size() + std::max<std::uint64_t>(body, req.body_text.size());
      if (built.refused_bytes() > 3 * sent)
        answer = {http::refusal_answer(http::kStatusServerError, base::json::kStoredTooLargeText)};
      else
        answer = {http::refusal_answer(http::kStatusContentTooLarge, base::json::kDocumentTooLargeText)};
      return;
    }
    case base::json::BuildRefusal::busy:
      answer = {http::refusal_answer(http::kStatusUnavailable, base::json::kBuildBusyText)};
      return;
  }
}

// An answer of a stage before the route chain: written as it is, without audit rows.
base::IoStatus write_direct(api::RequestContext& ctx, const api::HttpRequest& req, Ran& r,
                            const base::json::RequestBuildBudget& built) {
  if (auto* done = std::get_if<api::Done>(&r.result)) return done->status;
  Answer a = answer_of(r.refusals, std::move(r.result));
  answer_build_refusal(built, req, a);
  return ctx.answer(a.response.status, a.response.content_type, a.response.body);
}

// A POST (and the parameter read of every card machine, asked without a query) is recorded
// before its handler runs, and does not run when that record cannot be written.
api::StepEnd record_request(const api::HttpRequest& req, api::RequestContext& ctx) {
  const Route* row = find_route(req);
  if (req.method != "POST" && !(row && row->limits.recorded_read && req.target == row->path)) return std::nullopt;
  if (auth::write_audit(*ctx.db, ctx.actor(), "request", req.target, auth::AuditWord::started)) return std::nullopt;
  return write_refusal(ctx, http::kStatusUnavailable, kRequestNotRecordedText);
}

// Handlers that address every card machine get this list instead of reading it themselves.
bool read_active_devices(api::RequestContext& ctx) {
  auto list = devices::list_active_devices(*ctx.db);
  if (!list) return false;
  ctx.devices = std::move(*list);
  return true;
}

api::StepEnd self_service_gate(const api::HttpRequest& req, api::RequestContext& ctx) {
  const auth::AccountSession& p = ctx.session->principal;
  const Route* row = find_route(req);
  if (!p.user_no || !row) return std::nullopt;
  auto refusal = home::self_service_route_gate(*ctx.db, true, p.permissions, row->limits.self_service_switch);
  if (!refusal) return std::nullopt;
  return write_refusal(ctx, http::kStatusForbidden, *refusal);
}

// The gate's checks before the body for every request that no public or sign-in route serves,
// so that a client without a session, or without the route's permission, sends its body in vain.
base::IoStatus serve(net::Stream& conn, api::RequestContext& ctx, RequestReader& reader, const LimitsOf& limits_of,
                     const base::json::RequestBuildBudget& built) {
  if (auto s = read_connection_facts(conn, ctx); !s) return s;
  auto head = reader.head(limits_of);
  if (!head) return std::unexpected(head.error());
  if (!*head) return {};
  api::HttpRequest& req = **head;
  if (reader.head_only()) ctx.write = http::without_body(std::move(ctx.write));
  // Before any work for it, so that one login's bodies past its few cost next to nothing.
  const auto sender = session_token(req, ctx);
  if (sender && !reader.hold_body_room(*sender)) return {};
  ctx.takes_gzip = http::accepts_gzip(req.header("accept-encoding"));

  if (auto ended = admit(req, ctx)) return *ended;
  const bool gated_on_head = !served_before_gate(req);
  if (gated_on_head) {
    if (!look_up_session(req, ctx)) return {};
    // However many sessions its account signed in, it sends only a few bodies at once.
    if (ctx.session && sender && !reader.hold_account_room(*sender, ctx.session->principal.id)) return {};
    if (auto ended = run_gate(req, ctx)) return *ended;
  }
  // A session sends one large body at a time; before the gate no session is known yet, and the
  // routes there take only small bodies.
  auto body = reader.body(req, ctx.session ? ctx.session->principal.csrf : std::string());
  if (!body) return std::unexpected(body.error());
  if (!*body) return {};
  if (!gated_on_head) {
    if (auto r = run_stage(Stage::before_session, req, ctx)) return write_direct(ctx, req, *r, built);
    if (!look_up_session(req, ctx)) return {};
    if (auto r = run_stage(Stage::public_page, req, ctx)) return write_direct(ctx, req, *r, built);
    if (auto r = run_stage(Stage::sign_in, req, ctx)) return write_direct(ctx, req, *r, built);
    if (auto ended = run_gate(req, ctx)) return *ended;
  }
  take_request_lock(req, ctx);
  if (auto r = run_stage(Stage::account, req, ctx)) return write_direct(ctx, req, *r, built);

  if (auto ended = record_request(req, ctx)) return *ended;
  if (!read_active_devices(ctx)) return {};
  if (auto ended = self_service_gate(req, ctx)) return *ended;

  auto r = run_stage(Stage::chain, req, ctx);
  if (r) {
    if (auto* done = std::get_if<api::Done>(&r->result)) return done->status;
    Answer answer = answer_of(r->refusals, std::move(r->result));
    answer_build_refusal(built, req, answer);
    return common_exit(req, ctx, ctx.actor(), answer);
  }
  return common_exit(req, ctx, ctx.actor(), Answer{unknown_route()});
}

struct Served {
  base::IoStatus status;
  std::size_t built = 0;  // what the request's largest document built
};

// The request, up to the close of its connection.
Served serve_request(std::unique_ptr<net::Stream> conn, const Serving& with) {
  const auto connected = platform::steady_now();
  if (auto s = conn->set_read_timeout(kIoTimeout); !s) return {s};
  if (auto s = conn->set_write_timeout(kIoTimeout); !s) return {s};
  api::RequestContext ctx;
  ctx.conn = conn.get();
  ctx.write = [c = conn.get()](std::string_view b) { return c->write_all(b); };
  ctx.db_path = with.db_path;
  ctx.connect = with.connect;
  ctx.console_port = with.console_port;
  // What the documents of this request build is drawn from the budget every request shares.
  base::json::RequestBuildBudget built;
  RequestReader reader(*conn, connected, http::spool_dir_of(with.db_path));
  base::IoStatus result = serve(*conn, ctx, reader, with.limits_of, built);
  // Release order of the common exit: the principal, the database connection, the request lock,
  // then the connection itself.
  ctx.session.reset();
  if (ctx.db) schema::give_back(with.db_path, std::move(*ctx.db));  // a connection of no pool is closed
  ctx.db.reset();
  ctx.lock.release();
  reader.drain_unread_body();
  return Served{result, built.largest()};
}

}  // namespace

base::IoStatus serve_connection(std::unique_ptr<net::Stream> conn, const Serving& with) {
  const auto connected = platform::steady_now();
  g_serving.fetch_add(1);
  Served served = serve_request(std::move(conn), with);
  // Once the connection is closed, so that the client does not wait for it: at once after a
  // request whose documents built much, and once none is served after one that ran long.
  if (platform::steady_now() - connected >= kLongRequest) g_long_ended.store(true);
  const bool idle = g_serving.fetch_sub(1) == 1;
  const bool long_ended = idle && g_long_ended.exchange(false);
  // With none served, the idle connections' page caches (a few MB each after a month's pages) go too.
  if (long_ended && !with.db_path.empty()) schema::connection_pool(with.db_path)->release_memory();
  if (served.built >= kGiveBackAfter || long_ended) platform::give_back_free_memory();
  return served.status;
}

}  // namespace router
