#include "api/collection_routes.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "schema/open.h"
#include "event/collection_status.h"
#include "event/holds.h"
#include "event/isolation.h"
#include "event/transport_health.h"
#include "protocol/poll_settings.h"
#include "http/params.h"

namespace api {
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

http::HttpResponse answer(std::string_view status, bool ok, std::string_view msg) {
  return http::HttpResponse{status, http::kContentJson, http::json_error(ok, msg)};
}

// An interval as sent: digits (a leading "+" allowed), no trimming.
std::optional<std::int64_t> interval_of(const http::ParamMap& form, std::string_view name) {
  auto v = base::parse_u64(http::query_value(form, name));
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*v, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

http::HttpResponse ingestion_status_route(const std::string& db_path) {
  auto db = schema::open_db(db_path);
  if (db) {
    if (auto doc = event::collection_status(*db)) return http::HttpResponse{http::kStatusOk, http::kContentJson, std::move(*doc)};
  }
  return answer(http::kStatusOk, false, event::kStatusUnreadableText);
}

http::HttpResponse isolation_candidates_route(const std::string& db_path, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kAccess)) return answer(http::kStatusOk, false, auth::kNeedsAdmin);
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(event::list_held_receipts(*db));
}

http::HttpResponse queue_isolate_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kAccess)) return answer(kStatusForbidden, false, auth::kNeedsAdmin);
  const http::ParamMap form = http::parse_query(body);
  auto id = base::parse_i64(http::param_str(form, "receipt_id"));
  if (!id) return answer(http::kStatusOk, false, kBadReceiptId);
  auto db = schema::open_db(db_path);
  if (!db) return answer(http::kStatusOk, false, db.error().display());
  auto done = event::isolate_event_receipt(*db, *id, caller.id);
  if (!done) return answer(http::kStatusOk, false, done.error());
  return answer(http::kStatusOk, true, event::kIsolatedText);
}

http::HttpResponse queue_resolve_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kAccess)) return answer(http::kStatusOk, false, auth::kNeedsAdmin);
  auto db = schema::open_db(db_path);
  if (!db) return answer(http::kStatusOk, false, db.error().display());
  const http::ParamMap form = http::parse_query(body);
  auto resolved = event::resolve_queue_hold(*db, http::query_value(form, "device"));
  if (!resolved) return answer(http::kStatusOk, false, resolved.error());
  return answer(http::kStatusOk, true, kResumed);
}

http::HttpResponse loss_clear_route(const std::string& db_path, std::string_view body, const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kDevices)) return answer(kStatusForbidden, false, kNeedsDevices);
  const http::ParamMap form = http::parse_query(body);
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  if (auto cleared = event::clear_poll_stats(*db, http::query_value(form, "device")); !cleared) {
    return http::respond_json_or_500(std::unexpected(cleared.error()));
  }
  return answer(http::kStatusOk, true, kLossCleared);
}

http::HttpResponse collection_settings_route(const std::string& db_path, std::string_view body,
                                       const auth::AccountSession& caller) {
  if (!auth::has_permission(caller.permissions, kDevices)) return answer(kStatusForbidden, false, kNeedsDevices);
  const http::ParamMap form = http::parse_query(body);
  auto idle = interval_of(form, "idle_poll_ms");
  const bool with_branch = form.contains("branch_idle_poll_ms");
  auto branch = interval_of(form, "branch_idle_poll_ms");
  if (!idle || (with_branch && !branch)) return answer(http::kStatusBadRequest, false, kBadInterval);

  auto saved = [&]() -> std::expected<void, std::string> {
    auto db = schema::open_db(db_path);
    if (!db) return std::unexpected(db.error().display());
    auto tx = db::Tx::immediate(*db);
    if (!tx) return std::unexpected(tx.error().display());
    auto before = protocol::read_event_idle_poll_ms(*db);
    if (!before) return std::unexpected(before.error().display());
    if (auto w = protocol::write_event_idle_poll_ms(*db, *idle); !w) return w;
    std::string target = fmt::format("{}->{}", *before, *idle);
    if (with_branch) {
      auto branch_before = protocol::read_branch_event_idle_poll_ms(*db);
      if (!branch_before) return std::unexpected(branch_before.error().display());
      if (auto w = protocol::write_branch_event_idle_poll_ms(*db, *branch); !w) return w;
      target += fmt::format(" branch {}->{}", *branch_before, *branch);
    }
    if (auto a = auth::write_audit(*db, caller.id, kIntervalAction, target, kSaved); !a) {
      return std::unexpected(a.error().display());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().display());
    return {};
  }();
  if (!saved) return answer(http::kStatusBadRequest, false, saved.error());
  return answer(http::kStatusOk, true, kIntervalsSaved);
}

}  // namespace api
