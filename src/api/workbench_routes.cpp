#include "api/workbench_routes.h"

#include <unordered_set>

#include "attendance/day_board.h"
#include "attendance/workbench_assign.h"
#include "attendance/workbench_confirm.h"
#include "attendance/workbench_grid.h"
#include "attendance/workbench_publish.h"
#include "attendance/workbench_records.h"
#include "attendance/workbench_versions.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"

namespace api {
namespace {

constexpr std::string_view kPreviewReason = "發布前合規預覽";
constexpr std::string_view kEndBeforeStartText = "結束日期不得早於開始日期";
constexpr std::string_view kAssignPeopleText = "請選擇 1～500 位不重複人員";
constexpr std::string_view kAssignedText = "班表方案已指派；個別日期已發布的安排仍優先。";
constexpr std::size_t kMaxAssignPeople = 500;

http::HttpResponse bad_request(std::string_view message) {
  return http::HttpResponse{http::kStatusBadRequest, http::kContentJson, http::json_error(false, message)};
}

std::expected<attendance::Batch, std::string> read_batch(const HttpRequest& req) {
  auto doc = http::json_data_param(http::parse_query(req.body_text));
  if (!doc) return std::unexpected(std::move(doc.error()));
  return attendance::batch_from_json(*doc);
}

// An unsigned whole number, else the fallback.
std::uint64_t unsigned_or(const http::ParamMap& params, std::string_view name, std::uint64_t fallback) {
  return base::parse_u64(http::query_value(params, name)).value_or(fallback);
}

http::HttpResponse json_answer_of(const base::json::Value& v) { return http::json_ok(base::json::dump(v)); }

RouteResult save_version(const HttpRequest& req, RequestContext& ctx, std::string_view kind) {
  auto doc = http::json_data_param(http::parse_query(req.body_text));
  if (!doc) return bad_request(doc.error());
  // Read and checked before the write lock is asked for.
  auto request = attendance::read_version_request(*doc, kind);
  if (!request) return bad_request(request.error());
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return bad_request(tx.error().display());
  auto saved = attendance::save_workbench_version(*ctx.db, *request, ctx.actor().value_or(0));
  if (!saved) return bad_request(saved.error());
  if (auto c = tx->commit(); !c) return bad_request(c.error().display());
  return json_answer_of(base::json::ordered(
      {{"ok", true}, {"id", saved->id}, {"revision", saved->revision}, {"msg", attendance::kVersionSavedText}}));
}

RouteResult save_batch(const HttpRequest& req, RequestContext& ctx, bool publish) {
  auto batch = read_batch(req);
  if (!batch) return bad_request(batch.error());
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return bad_request(tx.error().display());
  auto saved = attendance::save_workbench_batch(*ctx.db, *batch, ctx.actor().value_or(0), publish);
  if (!saved) return bad_request(saved.error());
  if (auto c = tx->commit(); !c) return bad_request(c.error().display());
  return http::json_ok(base::json::dump(attendance::batch_saved_json(*saved)));
}

}  // namespace

RouteResult read_workbench_grid(const HttpRequest& req, RequestContext& ctx) {
  const auto params = http::parse_query(req.query);
  const attendance::GridQuery query{std::string(http::query_value(params, "from")), unsigned_or(params, "days", 0),
                                    std::string(http::query_value(params, "q")),
                                    std::string(http::query_value(params, "department")),
                                    unsigned_or(params, "page", 1)};
  auto grid = attendance::workbench_grid(*ctx.db, query);
  if (!grid) return bad_request(grid.error());
  return json_answer_of(*grid);
}

RouteResult read_workbench_daily(const HttpRequest& req, RequestContext& ctx) {
  const auto params = http::parse_query(req.query);
  auto board = attendance::evaluate_attendance_range_filtered(
      *ctx.db, http::query_value(params, "date"), http::query_value(params, "q"), http::query_value(params, "filter"),
      unsigned_or(params, "page", 1), std::nullopt, false, http::query_value(params, "department"));
  if (!board) return bad_request(board.error());
  auto doc = base::json::parse(*board);
  if (!doc) return bad_request(doc.error());
  return json_answer_of(*doc);
}

RouteResult save_workbench_shift_version(const HttpRequest& req, RequestContext& ctx) {
  return save_version(req, ctx, attendance::kShiftVersionKind);
}

RouteResult save_workbench_plan_version(const HttpRequest& req, RequestContext& ctx) {
  return save_version(req, ctx, attendance::kPlanVersionKind);
}

RouteResult confirm_workbench_candidate(const HttpRequest& req, RequestContext& ctx) {
  auto doc = http::json_data_param(http::parse_query(req.body_text));
  if (!doc) return bad_request(doc.error());
  const attendance::ShiftConfirmation c = attendance::confirmation_from_json(*doc);
  auto date = attendance::check_confirmation(c);
  if (!date) return bad_request(date.error());
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return bad_request(tx.error().display());
  if (auto done = attendance::confirm_workbench_shift(*ctx.db, c, *date, ctx.actor().value_or(0)); !done)
    return bad_request(done.error());
  if (auto committed = tx->commit(); !committed) return bad_request(committed.error().display());
  return json_answer_of(base::json::ordered({{"ok", true}, {"msg", attendance::kConfirmedText}}));
}

RouteResult assign_workbench_plan(const HttpRequest& req, RequestContext& ctx) {
  auto doc = http::json_data_param(http::parse_query(req.body_text));
  if (!doc) return bad_request(doc.error());
  auto a = attendance::assignment_from_json(*doc);
  if (!a) return bad_request(a.error());
  if (a->to && a->to->empty()) a->to.reset();
  auto from = attendance::parse_ymd(a->from);
  if (!from) return bad_request(from.error());
  if (a->to) {
    auto to = attendance::parse_ymd(*a->to);
    if (!to) return bad_request(to.error());
    if (std::chrono::sys_days{*to} < std::chrono::sys_days{*from}) return bad_request(kEndBeforeStartText);
  }
  const std::unordered_set<std::uint32_t> distinct(a->user_nos.begin(), a->user_nos.end());
  if (distinct.empty() || distinct.size() > kMaxAssignPeople || distinct.size() != a->user_nos.size())
    return bad_request(kAssignPeopleText);

  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return bad_request(tx.error().display());
  if (auto r = attendance::check_workbench_revision(*ctx.db, a->revision); !r) return bad_request(r.error());
  if (auto r = attendance::check_correction_reason(*ctx.db, a->from, a->reason); !r) return bad_request(r.error());
  auto revision = attendance::assign_plan(*ctx.db, a->plan_id, a->user_nos, a->from,
                                          a->to ? std::optional<std::string_view>(*a->to) : std::nullopt,
                                          ctx.actor().value_or(0), a->reason);
  if (!revision) return bad_request(revision.error());
  if (auto c = tx->commit(); !c) return bad_request(c.error().display());
  return http::json_ok(
      base::json::dump(base::json::ordered({{"ok", true}, {"revision", *revision}, {"msg", kAssignedText}})));
}

RouteResult save_workbench_draft(const HttpRequest& req, RequestContext& ctx) { return save_batch(req, ctx, false); }

RouteResult publish_workbench_batch(const HttpRequest& req, RequestContext& ctx) { return save_batch(req, ctx, true); }

RouteResult preview_workbench_compliance(const HttpRequest& req, RequestContext& ctx) {
  auto batch = read_batch(req);
  if (!batch) return bad_request(batch.error());
  if (base::char_count(base::trim_space(batch->reason)) < 3) batch->reason = std::string(kPreviewReason);
  std::expected<attendance::BatchSaved, std::string> saved;
  {
    // Never committed: the preview leaves rows, revision and audit as they were.
    auto tx = db::Tx::immediate(*ctx.db);
    if (!tx) return bad_request(tx.error().display());
    saved = attendance::save_workbench_batch(*ctx.db, *batch, ctx.actor().value_or(0), true);
  }
  if (!saved) return bad_request(saved.error());
  base::json::Array issues;
  for (const auto& i : saved->compliance) issues.push_back(attendance::compliance_issue_json(i));
  const auto count = static_cast<std::int64_t>(issues.size());
  return http::json_ok(base::json::dump(base::json::ordered({{"ok", true}, {"count", count}, {"issues", std::move(issues)}})));
}

}  // namespace api
