#include "api/request_routes.h"

#include <expected>
#include <functional>
#include <string>

#include "api/attendance_view_routes.h"
#include "api/own_request.h"
#include "api/session_requester.h"
#include "attendance/leave_lists.h"
#include "attendance/notify/notices.h"
#include "attendance/requests/request_filing.h"
#include "attendance/requests/request_lists.h"
#include "attendance/requests/request_review.h"
#include "base/parse.h"
#include "http/params.h"
#include "people/people_texts.h"
#include "punches/changed_dates.h"

namespace api {
namespace {

using people::kBadUserNoText;
constexpr std::string_view kOwnLeaveOnlyText = "只能為本人提交請假申請";
constexpr std::string_view kOwnOvertimeOnlyText = "只能為本人提交加班申請";
constexpr std::string_view kOwnCorrectionOnlyText = "只能為本人提交補登申請";
constexpr std::string_view kDefaultDuration = "full_day";

using Work = std::function<base::Outcome<attendance::RequestOutcome>(db::Db&)>;

base::Refusal refusal(std::string_view text) {
  return base::Refusal{base::RefusalKind::invalid_input, std::string(text)};
}

// One BEGIN IMMEDIATE for all of the work; only after the commit are the notice and the punch
// date handed on, so a refusal or a failed commit leaves nothing behind.
RouteResult in_transaction(RequestContext& ctx, const Work& work) {
  db::Db& db = *ctx.db;
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  auto done = work(db);
  if (!done) return done.error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  if (done->punch_export_date) punches::queue_punch_export_date(*done->punch_export_date);
  attendance::enqueue_attendance_notification(db, ctx.connect, done->notice.event, done->notice.title,
                                              done->notice.text);
  if (!done->answer) return base::said(done->message);
  return std::move(*done->answer);
}

// The person a request is filed for, within the account's own-person limit.
std::expected<std::uint32_t, std::string_view> filed_for(const http::ParamMap& form, const RequestContext& ctx,
                                                        std::string_view own_only_text) {
  const auto user_no = base::parse_u32(http::query_value(form, "user_no"));
  if (!user_no) return std::unexpected(kBadUserNoText);
  if (!session_requester(principal(ctx)).allows(*user_no)) return std::unexpected(own_only_text);
  return *user_no;
}

std::string field(const http::ParamMap& form, std::string_view name) {
  return std::string(http::query_value(form, name));
}

std::int64_t account_of(const RequestContext& ctx) { return principal(ctx).id; }

attendance::Reviewer reviewer_of(const RequestContext& ctx) {
  return {principal(ctx).id, principal(ctx).username};
}

RouteResult staff_review(const HttpRequest& req, RequestContext& ctx, std::string_view kind) {
  const auto form = http::parse_query(req.body_text);
  const auto id = base::parse_i64(http::query_value(form, "id"));
  if (!id) return refusal(attendance::staff_bad_id_text(kind));
  const attendance::ReviewInput in{*id, std::string(kind), field(form, "decision"), field(form, "note")};
  return in_transaction(ctx, [&](db::Db& db) -> base::Outcome<attendance::RequestOutcome> {
    auto self = check_not_own_request(db, principal(ctx), kind, *id);
    if (!self) return std::unexpected(self.error());
    return attendance::review_as_staff(db, in, reviewer_of(ctx), *self);
  });
}

using ListOp = base::Outcome<base::Document> (*)(db::Db&, std::string_view, std::string_view);

RouteResult range_list(const HttpRequest& req, RequestContext& ctx, ListOp list) {
  const auto query = http::parse_query(req.query);
  auto range = attendance::handle_attendance_request_lists(*ctx.db, request_list_query(query));
  if (!range) return range.error();
  auto answer = list(*ctx.db, range->from, range->to);
  if (!answer) return answer.error();
  return std::move(*answer);
}

}  // namespace

RouteResult file_leave_request(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto user_no = filed_for(form, ctx, kOwnLeaveOnlyText);
  if (!user_no) return refusal(user_no.error());
  const std::string* duration = http::find_param(form, "duration_kind");
  const attendance::LeaveFiling in{*user_no,
                                   field(form, "leave_type"),
                                   duration ? *duration : std::string(kDefaultDuration),
                                   field(form, "start_date"),
                                   field(form, "end_date"),
                                   field(form, "part"),
                                   field(form, "start_time"),
                                   field(form, "end_time"),
                                   field(form, "reason"),
                                   account_of(ctx)};
  return in_transaction(ctx, [&](db::Db& db) { return attendance::file_leave_request(db, in); });
}

RouteResult file_overtime_request(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto user_no = filed_for(form, ctx, kOwnOvertimeOnlyText);
  if (!user_no) return refusal(user_no.error());
  const attendance::OvertimeFiling in{*user_no, field(form, "work_date"), field(form, "start_time"),
                                      field(form, "end_time"), field(form, "reason"), account_of(ctx)};
  return in_transaction(ctx, [&](db::Db& db) { return attendance::file_overtime_request(db, in); });
}

RouteResult file_correction_request(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  auto user_no = filed_for(form, ctx, kOwnCorrectionOnlyText);
  if (!user_no) return refusal(user_no.error());
  const attendance::CorrectionFiling in{*user_no,           field(form, "work_date"), field(form, "punch_date"),
                                        field(form, "punch_time"), field(form, "kind"), field(form, "reason"),
                                        account_of(ctx)};
  return in_transaction(ctx, [&](db::Db& db) { return attendance::file_correction_request(db, in); });
}

RouteResult review_request_as_approver(const HttpRequest& req, RequestContext& ctx) {
  const auto form = http::parse_query(req.body_text);
  const auto id = base::parse_i64(http::query_value(form, "id"));
  if (!id) return refusal(attendance::kBadRequestIdText);
  const attendance::ReviewInput in{*id, field(form, "kind"), field(form, "decision"), field(form, "note")};
  return in_transaction(ctx, [&](db::Db& db) { return attendance::review_as_approver(db, in, reviewer_of(ctx)); });
}

RouteResult review_leave_request(const HttpRequest& req, RequestContext& ctx) { return staff_review(req, ctx, "leave"); }
RouteResult review_overtime_request(const HttpRequest& req, RequestContext& ctx) {
  return staff_review(req, ctx, "overtime");
}
RouteResult review_correction_request(const HttpRequest& req, RequestContext& ctx) {
  return staff_review(req, ctx, "correction");
}

RouteResult list_overtime_requests(const HttpRequest& req, RequestContext& ctx) {
  return range_list(req, ctx, attendance::serve_overtime_requests);
}
RouteResult list_correction_requests(const HttpRequest& req, RequestContext& ctx) {
  return range_list(req, ctx, attendance::serve_corrections);
}

}  // namespace api
