/*
 * Serves event collection: its status, held receipts and queues, loss statistics and idle-poll
 * intervals. Isolation and queue release ask for the access permission, clearing statistics and
 * saving intervals for devices, while the status and interval reads ask for none here. Parsed
 * fields then go to the event and protocol modules, whose failures come back either as a refusal
 * with its own text or as the 500 of document_or_500. Saving the intervals is the one handler that
 * opens a transaction itself, because two settings and their audit row belong together.
 */
#include "api/collection_routes.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "db/damaged_file.h"
#include "event/collection_pause.h"
#include "event/collection_status.h"
#include "event/holds.h"
#include "event/isolation.h"
#include "event/transport_health.h"
#include "protocol/poll_settings.h"
#include "base/json.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kAccess = "access";
constexpr std::string_view kDevices = "devices";
constexpr std::string_view kNeedsDevices = "需要門禁管理權限";
constexpr std::string_view kResumed = "已恢復收取：下一輪會重新讀取最舊事件；重複讀到的事件不會重複入庫";
constexpr std::string_view kLossCleared = "損失率統計已清除，從現在重新計算";
constexpr std::string_view kBadReceiptId = "收據編號無效";
constexpr std::string_view kBadInterval = "請選擇有效的收取間隔";
constexpr std::string_view kIntervalsSaved = "事件收取間隔已儲存；有事件時仍會立即連續收取";
constexpr std::string_view kIntervalAction = "collection_poll_interval_save";

// An interval as sent: digits (a leading "+" allowed), no trimming.
std::optional<std::int64_t> interval_of(const http::ParamMap& form, std::string_view name) {
  auto v = base::parse_u64(http::query_value(form, name));
  if (!v) return std::nullopt;
  // Clamped before the cast, so a huge number cannot turn negative: 18446744073709551615 becomes
  // 9223372036854775807.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*v, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

RouteResult read_ingestion_status(const HttpRequest&, RequestContext& ctx) {
  if (auto doc = event::collection_status(*ctx.db)) return std::move(*doc);
  // Collection paused for the database, or a file written no more, says so rather than that the
  // status could not be read.
  if (auto pause = event::database_pause()) return base::Refusal{base::RefusalKind::invalid_input, pause->text};
  // Asked only when no pause is in force, so the pause text wins when both apply.
  if (auto words = db::damage_of(ctx.db_path)) return base::Refusal{base::RefusalKind::invalid_input, *words};
  return base::Refusal{base::RefusalKind::invalid_input, std::string(event::kStatusUnreadableText)};
}

RouteResult list_isolation_candidates(const HttpRequest&, RequestContext& ctx) {
  // A plain refusal is answered as the route's row says, whereas refused(), used by
  // isolate_receipt, is a 403 on every row.
  if (!holds(ctx, kAccess)) return base::Refusal{base::RefusalKind::invalid_input, std::string(auth::kNeedsAdmin)};
  return document_or_500(event::list_held_receipts(*ctx.db));
}

RouteResult isolate_receipt(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, kAccess)) return api::refused(auth::kNeedsAdmin);
  const http::ParamMap form = http::parse_query(req.body_text);
  auto id = base::parse_i64(http::param_str(form, "receipt_id"));
  // Only text that is not a number stops here; whether that receipt may be isolated is up to
  // isolate_event_receipt.
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadReceiptId)};
  auto done = event::isolate_event_receipt(*ctx.db, *id, principal(ctx).id);
  if (!done) return done.error();
  return base::said(event::kIsolatedText);
}

RouteResult release_held_queue(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, kAccess)) return base::Refusal{base::RefusalKind::invalid_input, std::string(auth::kNeedsAdmin)};
  const http::ParamMap form = http::parse_query(req.body_text);
  auto resolved = event::resolve_queue_hold(*ctx.db, http::query_value(form, "device"));
  if (!resolved) return resolved.error();
  return base::said(kResumed);
}

RouteResult clear_loss_statistics(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, kDevices)) return api::refused(kNeedsDevices);
  const http::ParamMap form = http::parse_query(req.body_text);
  if (auto cleared = event::clear_poll_stats(*ctx.db, http::query_value(form, "device")); !cleared) {
    // Passing just the error selects a text overload of document_or_500, so the client gets the
    // general 500 sentence and not the error's own words.
    return document_or_500(std::unexpected(cleared.error()));
  }
  return base::said(kLossCleared);
}

RouteResult read_collection_settings(const HttpRequest&, RequestContext& ctx) {
  db::Db& db = *ctx.db;
  // The three reads share one lambda, so the first that fails skips the rest and leaves through
  // the single document_or_500 below.
  auto answer = [&]() -> db::Result<base::Document> {
    auto idle = protocol::read_event_idle_poll_ms(db);
    if (!idle) return std::unexpected(idle.error());
    auto branch_idle = protocol::read_branch_event_idle_poll_ms(db);
    if (!branch_idle) return std::unexpected(branch_idle.error());
    auto branches = db.query_int("SELECT EXISTS(SELECT 1 FROM branches)");
    if (!branches) return std::unexpected(branches.error());
    // EXISTS yields 0 or 1, so has_branches is the same for one branch or a hundred; a missing
    // value counts as none.
    return base::answer_with_ok(true, base::json::ordered({{"idle_poll_ms", *idle},
                                                           {"branch_idle_poll_ms", *branch_idle},
                                                           {"has_branches", branches->value_or(0) != 0}}));
  }();
  return document_or_500(std::move(answer));
}

RouteResult save_collection_settings(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, kDevices)) return api::refused(kNeedsDevices);
  const http::ParamMap form = http::parse_query(req.body_text);
  auto idle = interval_of(form, "idle_poll_ms");
  // Presence is kept apart from the parsed value, since interval_of returns nothing both for a
  // field left out and for one that is not a number.
  const bool with_branch = form.contains("branch_idle_poll_ms");
  auto branch = interval_of(form, "branch_idle_poll_ms");
  // idle_poll_ms is required, the branch interval only has to parse when it was sent. With
  // idle_poll_ms=500 alone the save goes on; adding branch_idle_poll_ms=x refuses both, before
  // anything is written.
  if (!idle || (with_branch && !branch)) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadInterval)};

  db::Db& db = *ctx.db;
  auto saved = [&]() -> std::expected<void, std::string> {
    // The immediate transaction takes SQLite's write lock before the old values are read, so no
    // other writer can change them between that read and the write, and the audit text shows the
    // value really replaced. Each early return below leaves the transaction uncommitted.
    auto tx = db::Tx::immediate(db);
    if (!tx) return std::unexpected(tx.error().display());
    auto before = protocol::read_event_idle_poll_ms(db);
    if (!before) return std::unexpected(before.error().display());
    if (auto w = protocol::write_event_idle_poll_ms(db, *idle); !w) return w;
    // Changing 1000 to 500 gives "1000->500"; if the branch interval also goes from 5000 to 3000,
    // the target ends as "1000->500 branch 5000->3000".
    std::string target = fmt::format("{}->{}", *before, *idle);
    if (with_branch) {
      auto branch_before = protocol::read_branch_event_idle_poll_ms(db);
      if (!branch_before) return std::unexpected(branch_before.error().display());
      if (auto w = protocol::write_branch_event_idle_poll_ms(db, *branch); !w) return w;
      target += fmt::format(" branch {}->{}", *branch_before, *branch);
    }
    // The row is part of the transaction: if it cannot be written, the intervals are not saved
    // either.
    if (auto a = auth::write_audit(db, ctx.actor(), kIntervalAction, target, auth::AuditWord::saved); !a) {
      return std::unexpected(a.error().display());
    }
    // The commit can fail too, so its result decides whether the saved sentence is sent.
    if (auto c = tx->commit(); !c) return std::unexpected(c.error().display());
    return {};
  }();
  // A failed write is answered at 400 as a refused value is.
  if (!saved) return base::Refusal{base::RefusalKind::invalid_input, saved.error()};
  return base::said(kIntervalsSaved);
}

}  // namespace api
