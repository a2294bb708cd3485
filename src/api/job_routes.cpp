/*
 * Reads ids, person lists and labels from the query string or the form body, refuses what does not
 * parse with a fixed text, and only then calls into `jobs` on the request's database. Most reads
 * end in document_or_500, so a failed read becomes a server error, while the changing handlers
 * pass on a refusal or turn a database error into one. No state is kept here between requests: the
 * job id that a create or retry answers with is what links it to the progress, item, retry and
 * cancel calls.
 */
#include "api/job_routes.h"

#include <fmt/format.h>

#include "auth/route_permissions.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "jobs/apply_reconcile.h"
#include "jobs/item_recheck.h"
#include "jobs/job_views.h"
#include "jobs/sync_jobs.h"
#include "jobs/sync_state.h"
#include "jobs/sync_status.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kBadPeopleText = "人員清單無效";
constexpr std::string_view kDefaultLabel = "套用至卡機";
constexpr std::string_view kBadJobIdText = "工作編號無效";
constexpr std::string_view kBadRunIdText = "套用編號無效";
constexpr std::string_view kBadRecheckText = "讀回確認參數無效";
constexpr std::string_view kBadReconcileText = "讀回核對參數無效";
constexpr const char* kCreatedTemplate = "已建立套用工作 #{}，由主機在背景處理";
constexpr const char* kRetriedTemplate = "已建立重試工作 #{}";
constexpr const char* kCancelledTemplate = "已取消 {} 個尚未送出的項目";
constexpr const char* kClearedTemplate = "已清除 {} 筆已結束工作紀錄；未完成或待核對工作已保留。";
// Counts the entries that were read, so the blank pieces skipped on the way do not use up the
// limit.
constexpr std::size_t kMaxPeople = 5000;
// Compared with char_count and not with the byte size, because Chinese text takes several bytes
// per character.
constexpr std::size_t kMaxLabelChars = 80;

// Trimmed pieces, empty ones skipped, each an unsigned decimal; 1 to 5000 of them.
std::optional<std::vector<std::uint32_t>> strict_user_list(const http::ParamMap& form) {
  const std::string* field = http::find_param(form, "users");
  if (!field) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(*field, ',')) {
    piece = base::trim_ascii(piece);
    // Skipping blanks lets "3,,5," read as 3 and 5; a field of nothing but commas leaves the list
    // empty and is refused at the end.
    if (piece.empty()) continue;
    auto n = base::parse_u32(piece);
    // One bad piece refuses the whole list, so "3,x" cannot turn into a job for person 3 alone.
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  // Duplicates are neither removed nor refused here: "7,7" yields two entries, and both count
  // towards the limit.
  if (out.empty() || out.size() > kMaxPeople) return std::nullopt;
  return out;
}

// Takes `id` from the form body. A missing field and an unreadable number both give none, so
// callers need a single refusal; the range is not checked, and whether the job exists is left to
// the jobs call.
std::optional<std::int64_t> job_id(const HttpRequest& req) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* field = http::find_param(form, "id");
  return field ? base::parse_i64(*field) : std::nullopt;
}

// The query-string counterpart of job_id. The name is a parameter because progress asks for `job`
// and the item list for `id`.
std::optional<std::int64_t> query_id(const HttpRequest& req, std::string_view name) {
  const http::ParamMap query = http::parse_query(req.query);
  const std::string* field = http::find_param(query, name);
  return field ? base::parse_i64(*field) : std::nullopt;
}

// Shared by create and retry, which both answer with the id of a job and a message that names it.
base::Document created_json(std::int64_t id, std::string message) {
  return base::answer_with_ok(true, json::ordered({{"id", id}, {"msg", std::move(message)}}));
}

}  // namespace

RouteResult read_people_sync_overview(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  // Leaving `users` out asks for everybody, but sending it blank does not: strict_user_list gives
  // none for an empty list, so that request is refused instead of widening to all people.
  if (!http::find_param(query, "users")) return document_or_500(jobs::people_sync_overview(*ctx.db));
  auto users = strict_user_list(query);
  if (!users) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadPeopleText)};
  return document_or_500(jobs::people_sync_overview(*ctx.db, std::move(*users)));
}

RouteResult read_sync_waiting_people(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  // Not a number asks for the first page.
  const std::uint64_t page = base::parse_u64(http::query_value(query, "page")).value_or(1);
  return document_or_500(jobs::waiting_people_page(*ctx.db, page));
}

RouteResult read_sync_tally(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(jobs::sync_tally_json(*ctx.db));
}

RouteResult read_apply_status(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(jobs::apply_status_api(*ctx.db));
}

RouteResult list_apply_jobs(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(jobs::list_apply_jobs(*ctx.db));
}

RouteResult read_apply_job_progress(const HttpRequest& req, RequestContext& ctx) {
  auto id = query_id(req, "job");
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadRunIdText)};
  auto progress = jobs::apply_job_progress_json(*ctx.db, *id);
  // The result has two layers: an error means the read failed and becomes a 500, while a
  // successful read with nothing in it means there is no such job and becomes not_found. The error
  // must be tested first, since the inner value exists only on success.
  if (!progress) return document_or_500(std::unexpected(std::move(progress.error())));
  if (!*progress) return base::Refusal{base::RefusalKind::not_found, std::string(jobs::kJobNotFoundText)};
  return std::move(**progress);
}

RouteResult list_job_items(const HttpRequest& req, RequestContext& ctx) {
  auto id = query_id(req, "id");
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadJobIdText)};
  return document_or_500(jobs::list_job_items(*ctx.db, *id));
}

// Job, person and card machine together name the one item to check; here `id` is the job and
// `user_no` is read as the person's position. A missing or unreadable part is refused before
// verify_apply_item is called.
RouteResult recheck_apply_item(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* id = http::find_param(form, "id");
  const std::string* user_no = http::find_param(form, "user_no");
  const std::string* device = http::find_param(form, "device");
  auto job = id ? base::parse_i64(*id) : std::nullopt;
  auto position = user_no ? base::parse_u32(*user_no) : std::nullopt;
  if (!job || !position || !device || device->empty()) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadRecheckText)};
  auto checked = jobs::verify_apply_item(*ctx.db, *job, *position, *device);
  if (!checked) return checked.error();
  return base::said(*checked);
}

RouteResult handle_apply_reconcile(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* job_text = http::find_param(form, "job");
  const std::string* device = http::find_param(form, "device");
  auto job = job_text ? base::parse_i64(*job_text) : std::nullopt;
  if (!job || !device) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadReconcileText)};
  auto counts = jobs::reconcile_review_items(*ctx.db, *job, *device);
  if (!counts) return counts.error();
  // The handler passes on the counts as one sentence built by the jobs code, so the wording lives
  // there and not among the texts above.
  return base::said(jobs::reconcile_summary_text(*counts));
}

RouteResult create_apply_jobs(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  auto users = strict_user_list(form);
  if (!users) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadPeopleText)};
  const std::string_view given = base::trim_ascii(http::query_value(form, "label"));
  // A blank or overlong label is replaced and not refused: with 81 characters the job is still
  // created, under the default label. The ternary yields a view, which is copied into a string of
  // its own here.
  const std::string label(!given.empty() && base::char_count(given) <= kMaxLabelChars ? given : kDefaultLabel);
  auto job = jobs::create_person_sync_job(*ctx.db, {label, ctx.actor(), std::move(*users), std::nullopt, std::nullopt});
  if (!job) return job.error();
  return created_json(*job, fmt::format(kCreatedTemplate, *job));
}

// The answer carries the id that retry_apply_items returns, announced as a newly created retry
// job; a caller that wants to follow the retry should use that id and not the one it sent.
RouteResult retry_apply_job(const HttpRequest& req, RequestContext& ctx) {
  auto id = job_id(req);
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadJobIdText)};
  auto job = jobs::retry_apply_items(*ctx.db, *id, ctx.actor());
  if (!job) return job.error();
  return created_json(*job, fmt::format(kRetriedTemplate, *job));
}

RouteResult cancel_apply_job(const HttpRequest& req, RequestContext& ctx) {
  auto id = job_id(req);
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadJobIdText)};
  auto cancelled = jobs::cancel_apply_job(*ctx.db, *id);
  // The cancel fails with a database error and not with a refusal, so db::refused converts it and
  // .error() takes the refusal out for the route result.
  if (!cancelled) return db::refused(cancelled.error()).error();
  // A count of zero is a success too: a job with nothing left to cancel answers that 0 items were
  // cancelled.
  return base::said(fmt::format(kCancelledTemplate, *cancelled));
}

RouteResult clear_finished_jobs(const HttpRequest&, RequestContext& ctx) {
  // This is the one handler in the file that checks a permission itself, and it must do so before
  // the purge, which deletes job records.
  if (!holds(ctx, "access")) return refused(auth::kNeedsAdmin);
  auto deleted = jobs::purge_finished_jobs(*ctx.db);
  if (!deleted) return db::refused(deleted.error()).error();
  return base::said(fmt::format(kClearedTemplate, *deleted));
}

}  // namespace api
