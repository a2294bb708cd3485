/*
 * Answers the console's requests about event collection by checking the caller's permission,
 * reading the form, opening a connection for this one request and passing the work to the event,
 * ingestion and protocol modules. Permission is checked before the database is opened, so a
 * refused caller causes no database work. Many refusals carry status 200 with ok false, so a
 * client has to read `ok` and not just the HTTP status. Only the interval settings open a
 * transaction here, because they join several writes and an audit entry.
 */
#include "web/collection_routes.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "db/open.h"
#include "event/collection_status.h"
#include "event/holds.h"
#include "event/isolation.h"
#include "event/transport_health.h"
#include "protocol/poll_settings.h"
#include "web/params.h"

namespace web {
namespace {

constexpr std::string_view kStatusForbidden = "403 Forbidden";
constexpr std::string_view kAccess = "access";
constexpr std::string_view kDevices = "devices";
constexpr std::string_view kNeedsDevices = "需要門禁管理權限";
constexpr std::string_view kResumed = "已恢復收取：下一輪會重新讀取最舊事件；重複讀到的事件不會重複入庫";
constexpr std::string_view kLossCleared = "損失率統計已清除，從現在重新計算";
constexpr std::string_view kBadReceiptId = "收據編號無效";
constexpr std::string_view kBadInterval = "請選擇有效的收取間隔";
constexpr std::string_view kIntervalsSaved = "事件收取間隔已儲存；有事件時仍會立即連續收取";
constexpr std::string_view kIntervalAction = "collection_poll_interval_save";
constexpr std::string_view kSaved = "saved";

HttpResponse answer(std::string_view status, bool ok, std::string_view msg) {
  return HttpResponse{status, kContentJson, json_error(ok, msg)};
}

// An interval as sent: digits (a leading "+" allowed), no trimming.
std::optional<std::int64_t> interval_of(const ParamMap& form, std::string_view name) {
  // The range is not judged here. The value is capped before the cast, so 18446744073709551615
  // becomes the largest signed value and not -1.
  auto v = parse_u64(query_value(form, name));
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*v, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

// Takes no caller and checks no permission itself. A database that does not open and a status that
// cannot be built give the same fixed text with status 200, without the cause.
HttpResponse ingestion_status_route(const std::string& db_path) {
  auto db = db::open_db(db_path);
  if (db) {
    if (auto doc = ingestion::collection_status(*db)) return HttpResponse{kStatusOk, kContentJson, std::move(*doc)};
  }
  return answer(kStatusOk, false, ingestion::kStatusUnreadableText);
}

// A missing permission is answered with 200 here, while database errors go through
// respond_json_or_500.
HttpResponse isolation_candidates_route(const std::string& db_path, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kAccess)) return answer(kStatusOk, false, auth::kNeedsAdmin);
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  return respond_json_or_500(event::list_held_receipts(*db));
}

// The receipt id is checked before the database is opened, so a bad number costs no connection.
// The caller's id goes along with the isolation request.
HttpResponse queue_isolate_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kAccess)) return answer(kStatusForbidden, false, auth::kNeedsAdmin);
  const ParamMap form = parse_query(body);
  auto id = parse_i64(param_str(form, "receipt_id"));
  if (!id) return answer(kStatusOk, false, kBadReceiptId);
  auto db = db::open_db(db_path);
  if (!db) return answer(kStatusOk, false, db.error().display());
  auto done = event::isolate_event_receipt(*db, *id, caller.id);
  if (!done) return answer(kStatusOk, false, done.error());
  return answer(kStatusOk, true, event::kIsolatedText);
}

// The device text is passed on as sent; resolve_queue_hold decides whether it is usable, and its
// error text becomes the message.
HttpResponse queue_resolve_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kAccess)) return answer(kStatusOk, false, auth::kNeedsAdmin);
  auto db = db::open_db(db_path);
  if (!db) return answer(kStatusOk, false, db.error().display());
  const ParamMap form = parse_query(body);
  auto resolved = event::resolve_queue_hold(*db, query_value(form, "device"));
  if (!resolved) return answer(kStatusOk, false, resolved.error());
  return answer(kStatusOk, true, kResumed);
}

// Needs the devices permission, unlike the queue routes, which need access. Database failures here
// go through respond_json_or_500 and not into an ok:false message.
HttpResponse loss_clear_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kDevices)) return answer(kStatusForbidden, false, kNeedsDevices);
  const ParamMap form = parse_query(body);
  auto db = db::open_db(db_path);
  if (!db) return respond_json_or_500(std::unexpected(db.error()));
  if (auto cleared = ingestion::clear_poll_stats(*db, query_value(form, "device")); !cleared) {
    return respond_json_or_500(std::unexpected(cleared.error()));
  }
  return answer(kStatusOk, true, kLossCleared);
}

HttpResponse collection_settings_route(const std::string& db_path, std::string_view body,
                                       const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kDevices)) return answer(kStatusForbidden, false, kNeedsDevices);
  const ParamMap form = parse_query(body);
  auto idle = interval_of(form, "idle_poll_ms");
  // Tells a field left out from one that cannot be read: left out, the branch interval stays as it
  // is; unreadable, the whole request is refused and the idle interval is not saved either.
  const bool with_branch = form.contains("branch_idle_poll_ms");
  auto branch = interval_of(form, "branch_idle_poll_ms");
  if (!idle || (with_branch && !branch)) return answer(kStatusBadRequest, false, kBadInterval);

  // Runs as a lambda so that each failing step can return its text. Commit is the last step, so an
  // early return leaves with nothing committed. `tx` is declared after `db` and is therefore
  // destroyed before the connection it uses.
  auto saved = [&]() -> std::expected<void, std::string> {
    auto db = db::open_db(db_path);
    if (!db) return std::unexpected(db.error().display());
    // An immediate transaction takes SQLite's write lock at once, so no other writer can change
    // the intervals between reading the old values and writing the new ones.
    auto tx = db::Tx::immediate(*db);
    if (!tx) return std::unexpected(tx.error().display());
    // Read before the write because the audit entry needs the old value.
    auto before = protocol::read_event_idle_poll_ms(*db);
    if (!before) return std::unexpected(before.error().display());
    if (auto w = protocol::write_event_idle_poll_ms(*db, *idle); !w) return w;
    // Builds the audit target, for example "5000->2000", or "5000->2000 branch 3000->1000" when
    // both intervals were sent.
    std::string target = fmt::format("{}->{}", *before, *idle);
    if (with_branch) {
      auto branch_before = protocol::read_branch_event_idle_poll_ms(*db);
      if (!branch_before) return std::unexpected(branch_before.error().display());
      if (auto w = protocol::write_branch_event_idle_poll_ms(*db, *branch); !w) return w;
      target += fmt::format(" branch {}->{}", *branch_before, *branch);
    }
    // Written inside the same transaction: if the audit entry fails, the new intervals are not
    // committed either.
    if (auto a = auth::write_audit(*db, caller.id, kIntervalAction, target, kSaved); !a) {
      return std::unexpected(a.error().display());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().display());
    return {};
  }();
  // Database failures also end here, so they are answered with 400 and their own text.
  if (!saved) return answer(kStatusBadRequest, false, saved.error());
  return answer(kStatusOk, true, kIntervalsSaved);
}

}  // namespace web
