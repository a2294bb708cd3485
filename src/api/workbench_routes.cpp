/*
 * Serves the scheduling workbench: the grid and daily board, the saving of versions, assignments
 * and batches, and the import of a roster from Excel. Writers share one path: the JSON in the
 * form's data field becomes a typed record, and only then is the write transaction opened, so
 * malformed input does not take the lock; returning before the commit drops the changes. The
 * import takes two calls: a preview that saves nothing and hands out a token, and an apply that
 * recomputes the preview and saves a draft only if the token still matches.
 */
#include "api/workbench_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "attendance/workbench/roster_import.h"
#include "attendance/workbench/roster_template.h"
#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_confirm.h"
#include "attendance/workbench/workbench_grid.h"
#include "attendance/workbench/workbench_publish.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/workbench/workbench_versions.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/body_spool.h"
#include "http/params.h"
#include "xlsx/base64.h"

namespace api {
namespace {

constexpr std::string_view kPreviewReason = "發布前合規預覽";
constexpr std::string_view kEndBeforeStartText = "結束日期不得早於開始日期";
constexpr std::string_view kAssignPeopleText = "請選擇 1～500 位不重複人員";
constexpr std::string_view kAssignedText = "班表方案已指派；個別日期已發布的安排仍優先。";
constexpr std::size_t kMaxAssignPeople = 500;
constexpr std::string_view kBadImportPreviewText = "匯入預覽格式無效";
constexpr std::string_view kBadImportApplyText = "匯入草稿格式無效";
constexpr std::string_view kPreviewFirstText = "請先預覽 Excel 差異";
constexpr std::string_view kPreviewSpentText = "此預覽已儲存，請重新預覽後再變更";
constexpr std::string_view kPreviewStaleText = "班表或人員資料已更新，請重新預覽後再儲存";
constexpr std::string_view kIssueRowsText = "請修正或明確略過所有問題列，再儲存草稿";
constexpr std::string_view kNothingToSaveText = "沒有需要儲存的變更";
constexpr std::string_view kImportSavedText = "已儲存 {} 筆排班草稿";
// A finished import is remembered per account and preview token; apply_roster_import looks here
// first to tell a repeated request from a new one.
constexpr std::string_view kImportRecordSql = "SELECT request_hash,result FROM attendance_wb_imports WHERE actor=?1 AND preview=?2";
constexpr std::string_view kImportRecordInsertSql =
    "INSERT INTO attendance_wb_imports(actor,preview,request_hash,result) VALUES(?1,?2,?3,?4)";
constexpr std::size_t kPreviewTokenLength = 64;
// The statuses that preview_answer reports even when no row has them.
constexpr std::array<std::string_view, 5> kImportStatuses = {
    attendance::kImportStatusNew, attendance::kImportStatusReplace, attendance::kImportStatusSkipped,
    attendance::kImportStatusHeld, attendance::kImportStatusIssue};

// The form's `data` document; a body over a megabyte arrives in a temporary file.
std::expected<base::json::Value, std::string> data_document(const HttpRequest& req) {
  auto form = whole_body_form(req);
  if (!form) return std::unexpected(std::string(kBodyUnreadableText));
  return http::json_data_param(*form);
}

// `convert` of the form's `data` document: the tree and the form go before the route's work.
template <class Convert>
auto data_record(const HttpRequest& req, Convert&& convert)
    -> std::expected<std::invoke_result_t<Convert&, const base::json::Value&>, std::string> {
  // The parsed tree dies when this function returns, so what convert returns must own its data and
  // not point into the tree.
  auto doc = data_document(req);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Building in place keeps convert's result nested: the outer expected says whether the document
  // could be read, while an optional or outcome returned by convert stays inside for the caller to
  // check separately.
  return std::expected<std::invoke_result_t<Convert&, const base::json::Value&>, std::string>(std::in_place,
                                                                                              convert(*doc));
}

base::Outcome<attendance::Batch> read_batch(const HttpRequest& req) {
  auto batch = data_record(req, [](const base::json::Value& v) { return attendance::batch_from_json(v); });
  // A body that could not be read and a document that could not be parsed both end as invalid
  // input here, told apart only by their text.
  if (!batch) return base::refuse(base::RefusalKind::invalid_input, batch.error());
  return std::move(*batch);
}

// An unsigned whole number, else the fallback.
std::uint64_t unsigned_or(const http::ParamMap& params, std::string_view name, std::uint64_t fallback) {
  // An absent field or text such as "abc" gives the fallback instead of a refusal, so a damaged
  // page number shows page 1.
  return base::parse_u64(http::query_value(params, name)).value_or(fallback);
}

RouteResult save_version(const HttpRequest& req, RequestContext& ctx, std::string_view kind) {
  auto request_read =
      data_record(req, [&](const base::json::Value& v) { return attendance::read_version_request(v, kind); });
  // Two failures are checked in turn: this one means the document itself was unreadable, the one
  // after the move means read_version_request refused its content.
  if (!request_read) return base::refuse(base::RefusalKind::invalid_input, request_read.error()).error();
  // Read and checked before the write lock is asked for.
  auto request = std::move(*request_read);
  if (!request) return request.error();
  // An immediate transaction takes SQLite's write lock at the start, so whatever the save reads
  // before it writes cannot be changed by another connection in between.
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  // A request without an acting account is recorded under 0.
  auto saved = attendance::save_workbench_version(*ctx.db, *request, ctx.actor().value_or(0));
  if (!saved) return saved.error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::answer_with_ok(
      true,
      base::json::ordered({{"id", saved->id}, {"revision", saved->revision}, {"msg", attendance::kVersionSavedText}}));
}

// Draft and publication differ only in the publish flag; reading, locking and committing are the
// same, so a change here affects both routes.
RouteResult save_batch(const HttpRequest& req, RequestContext& ctx, bool publish) {
  auto batch = read_batch(req);
  if (!batch) return batch.error();
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  auto saved = attendance::save_workbench_batch(*ctx.db, *batch, ctx.actor().value_or(0), publish);
  if (!saved) return saved.error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return attendance::batch_saved_json(*saved);
}

}  // namespace

RouteResult read_workbench_grid(const HttpRequest& req, RequestContext& ctx) {
  const auto params = http::parse_query(req.query);
  // The date goes on as parse_ymd's outcome, without a check here, so workbench_grid is the one to
  // answer a bad or missing date. A missing day count goes on as 0.
  const attendance::GridQuery query{attendance::parse_ymd(http::query_value(params, "from")),
                                    unsigned_or(params, "days", 0),
                                    std::string(http::query_value(params, "q")),
                                    std::string(http::query_value(params, "department")),
                                    unsigned_or(params, "page", 1)};
  auto grid = attendance::workbench_grid(*ctx.db, query);
  if (!grid) return grid.error();
  return std::move(*grid);
}

RouteResult read_workbench_daily(const HttpRequest& req, RequestContext& ctx) {
  const auto params = http::parse_query(req.query);
  auto board = attendance::attendance_range_board(
      *ctx.db, http::query_value(params, "date"), http::query_value(params, "q"), http::query_value(params, "filter"),
      unsigned_or(params, "page", 1), std::nullopt, false, {}, http::query_value(params, "department"));
  if (!board) return board.error();
  return attendance::day_board_in_name_order(*board);
}

RouteResult save_workbench_shift_version(const HttpRequest& req, RequestContext& ctx) {
  return save_version(req, ctx, attendance::kShiftVersionKind);
}

RouteResult save_workbench_plan_version(const HttpRequest& req, RequestContext& ctx) {
  return save_version(req, ctx, attendance::kPlanVersionKind);
}

RouteResult confirm_workbench_candidate(const HttpRequest& req, RequestContext& ctx) {
  auto c_read = data_record(req, [&](const base::json::Value& v) { return attendance::confirmation_from_json(v); });
  if (!c_read) return base::refuse(base::RefusalKind::invalid_input, c_read.error()).error();
  const attendance::ShiftConfirmation c = std::move(*c_read);
  // The check also yields the parsed date, which the confirmation below uses, and it runs before
  // the write lock is requested.
  auto date = attendance::check_confirmation(c);
  if (!date) return date.error();
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  if (auto done = attendance::confirm_workbench_shift(*ctx.db, c, *date, ctx.actor().value_or(0)); !done)
    return done.error();
  if (auto committed = tx->commit(); !committed) return db::refused(committed.error()).error();
  return base::said(attendance::kConfirmedText);
}

RouteResult assign_workbench_plan(const HttpRequest& req, RequestContext& ctx) {
  auto a_read = data_record(req, [&](const base::json::Value& v) { return attendance::assignment_from_json(v); });
  if (!a_read) return base::refuse(base::RefusalKind::invalid_input, a_read.error()).error();
  auto a = std::move(*a_read);
  if (!a) return a.error();
  // An empty end date means the same as none: it is cleared here, so it skips the date checks and
  // reaches assign_plan as no end at all.
  if (a->to && a->to->empty()) a->to.reset();
  auto from = attendance::parse_ymd(a->from);
  if (!from) return from.error();
  if (a->to) {
    auto to = attendance::parse_ymd(*a->to);
    if (!to) return to.error();
    // Equal dates pass, so a plan can be assigned for one day: from 2026-03-05 to 2026-03-05 is
    // accepted, to 2026-03-04 is refused.
    if (std::chrono::sys_days{*to} < std::chrono::sys_days{*from})
      return base::refuse(base::RefusalKind::invalid_input, kEndBeforeStartText).error();
  }
  const std::unordered_set<std::uint32_t> distinct(a->user_nos.begin(), a->user_nos.end());
  // Comparing the sizes finds duplicates: the numbers 7, 7, 9 give 2 distinct out of 3 listed and
  // are refused. An empty list is refused as well, while exactly 500 different people pass.
  if (distinct.empty() || distinct.size() > kMaxAssignPeople || distinct.size() != a->user_nos.size())
    return base::refuse(base::RefusalKind::invalid_input, kAssignPeopleText).error();

  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  // Checked inside the transaction, because a revision compared before the lock was held could be
  // outdated by another writer before the plan is assigned.
  if (auto r = attendance::check_workbench_revision(*ctx.db, a->revision); !r) return r.error();
  if (auto r = attendance::check_correction_reason(*ctx.db, a->from, a->reason); !r) return r.error();
  auto revision = attendance::assign_plan(*ctx.db, a->plan_id, a->user_nos, a->from,
                                          a->to ? std::optional<std::string_view>(*a->to) : std::nullopt,
                                          ctx.actor().value_or(0), a->reason);
  if (!revision) return revision.error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return base::answer_with_ok(true, base::json::ordered({{"revision", *revision}, {"msg", kAssignedText}}));
}

RouteResult save_workbench_draft(const HttpRequest& req, RequestContext& ctx) { return save_batch(req, ctx, false); }

RouteResult publish_workbench_batch(const HttpRequest& req, RequestContext& ctx) { return save_batch(req, ctx, true); }

RouteResult preview_workbench_compliance(const HttpRequest& req, RequestContext& ctx) {
  auto batch = read_batch(req);
  if (!batch) return batch.error();
  // A preview may be asked for before a reason has been typed, so one shorter than three
  // characters after trimming is replaced. The replacement goes no further than the transaction
  // that is dropped below.
  if (base::char_count(base::trim_space(batch->reason)) < 3) batch->reason = std::string(kPreviewReason);
  // Declared outside the block so that the result outlives the transaction, which ends with the
  // block and frees the write lock before the answer is built.
  base::Outcome<attendance::BatchSaved> saved;
  {
    // Never committed: the preview leaves rows, revision and audit as they were.
    auto tx = db::Tx::immediate(*ctx.db);
    if (!tx) return db::refused(tx.error()).error();
    // Saved with the publish flag set, so the issues come from the same code that a real
    // publication runs.
    saved = attendance::save_workbench_batch(*ctx.db, *batch, ctx.actor().value_or(0), true);
  }
  if (!saved) return saved.error();
  base::json::Array issues;
  for (const auto& i : saved->compliance) issues.push_back(attendance::compliance_issue_json(i));
  // Counted before the array is moved into the answer.
  const auto count = static_cast<std::int64_t>(issues.size());
  return base::answer_with_ok(true, base::json::ordered({{"count", count}, {"issues", std::move(issues)}}));
}

namespace {

// What the apply call sends: the same input the preview was given, the token that preview
// returned, and the reason for the draft. The reason stays empty when the field is absent or null.
struct ImportApply {
  attendance::ImportInput input;
  std::string preview;
  std::string reason;
};

// The order matters: import_apply_from_json picks the members by position, 0 for input, 1 for
// preview and 2 for reason.
constexpr std::array<attendance::JsonField, 3> kApplyFields = {
    {{"input", true, true}, {"preview", true, true}, {"reason", false, false}}};
constexpr attendance::JsonRecord kApplyRecord{"struct Apply with 3 elements", kApplyFields};

std::optional<ImportApply> import_apply_from_json(const base::json::Value& v) {
  auto m = attendance::record_members(v, {}, kApplyRecord);
  if (!m) return std::nullopt;
  auto input = attendance::import_input_from_json(*(*m)[0], "input");
  auto preview = attendance::read_json_text(*(*m)[1], "preview");
  if (!input || !preview) return std::nullopt;
  ImportApply a{std::move(*input), std::move(*preview), {}};
  // The optional member may be a null pointer or a JSON null, and both leave the reason empty. A
  // value of another type makes the whole record invalid.
  if (const base::json::Value* reason = (*m)[2]; reason && !reason->is_null()) {
    auto text = attendance::read_json_text(*reason, "reason");
    if (!text) return std::nullopt;
    a.reason = std::move(*text);
  }
  return a;
}

// Checks the shape only, 64 hexadecimal digits of either case. Whether the token is current is
// settled later, by comparing it with a freshly computed one.
bool is_preview_token(std::string_view text) {
  return text.size() == kPreviewTokenLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

base::Document preview_answer(const attendance::ImportPreview& p) {
  std::map<std::string, std::int64_t> tally;
  // Starting from zero keeps each listed status in the answer. Two new rows and one issue row, for
  // example, give 2 and 1, with the other three statuses at 0.
  for (const auto status : kImportStatuses) tally[std::string(status)] = 0;
  base::json::Array rows;
  rows.reserve(p.rows.size());
  for (const auto& row : p.rows) {
    ++tally[row.status];
    rows.push_back(attendance::import_row_json(row));
  }
  base::json::Object counts(tally.begin(), tally.end());
  std::unordered_set<std::int64_t> people;
  bool historical = false;
  const std::string today = attendance::today_text();
  for (const auto& c : p.changes) {
    // People are counted once however many days they change: five changes for two people give
    // people 2 and changes 5.
    people.insert(c.person_id);
    // Today counts as historical, not only earlier days. The comparison follows the calendar only
    // while both dates are written in the same fixed-width form with the year first.
    historical = historical || c.date <= today;
  }
  base::json::Array shifts;
  for (const auto& [code, name] : p.shifts) shifts.push_back(base::json::Array{code, name});
  return base::answer_with_ok(true, base::json::Object{{"preview", p.token},
                                                       {"revision", p.revision},
                                                       {"rows", std::move(rows)},
                                                       {"counts", std::move(counts)},
                                                       {"changes", p.changes.size()},
                                                       {"people", people.size()},
                                                       {"historical", historical},
                                                       {"shifts", std::move(shifts)}});
}

}  // namespace

RouteResult download_roster_template(const HttpRequest& req, RequestContext& ctx) {
  const auto params = http::parse_query(req.query);
  auto made = attendance::roster_import_template(*ctx.db, http::query_value(params, "month"));
  if (!made) return made.error();
  // The workbook is binary, so it travels as base64 text inside the JSON answer along with its
  // file name.
  return base::answer_with_ok(true, base::json::Object{{"filename", std::move(made->filename)},
                                                       {"base64", xlsx::base64_encode(made->workbook)}});
}

RouteResult preview_roster_import(const HttpRequest& req, RequestContext& ctx) {
  auto input_read =
      data_record(req, [&](const base::json::Value& v) { return attendance::import_input_from_json(v); });
  if (!input_read) return base::refuse(base::RefusalKind::invalid_input, input_read.error()).error();
  auto input = std::move(*input_read);
  // The document was readable JSON but did not have the form of an import input; that case has its
  // own text, apart from the reader's error above.
  if (!input) return base::refuse(base::RefusalKind::invalid_input, kBadImportPreviewText).error();
  base::Outcome<attendance::ImportPreview> preview;
  {
    // Read only: one consistent view, never committed.
    auto tx = db::Tx::deferred(*ctx.db);
    if (!tx) return db::refused(tx.error()).error();
    // The preview runs the same function, with the same account, that apply_roster_import runs
    // again; its token can be compared there only as long as both calls stay alike.
    preview = attendance::import_roster_workbook(*ctx.db, *input, ctx.actor().value_or(0));
  }
  if (!preview) return preview.error();
  return preview_answer(*preview);
}

RouteResult apply_roster_import(const HttpRequest& req, RequestContext& ctx) {
  auto apply_read = data_record(req, [&](const base::json::Value& v) { return import_apply_from_json(v); });
  if (!apply_read) return base::refuse(base::RefusalKind::invalid_input, apply_read.error()).error();
  auto apply = std::move(*apply_read);
  if (!apply) return base::refuse(base::RefusalKind::invalid_input, kBadImportApplyText).error();
  if (!is_preview_token(apply->preview))
    return base::refuse(base::RefusalKind::invalid_input, kPreviewFirstText).error();
  // The hash covers the reason as well as the input, so repeating a saved preview with another
  // reason counts as a different request.
  const std::string hash = attendance::import_request_hash(apply->input, apply->reason);
  const std::int64_t actor = ctx.actor().value_or(0);

  // The lock is taken before the lookup, so of two identical requests at the same time the second
  // waits, then finds the first one's record and does not save the draft twice.
  auto tx = db::Tx::immediate(*ctx.db);
  if (!tx) return db::refused(tx.error()).error();
  auto record = ctx.db->query_rows(kImportRecordSql, actor, apply->preview);
  if (!record) return db::refused(record.error()).error();
  if (!record->empty()) {
    const db::Row& r = record->front();
    // The token was already used for a different request. With reason A saved, sending A again
    // gets the stored answer, while reason B with the same token is refused here.
    if (r[0].s != hash) return base::refuse(base::RefusalKind::invalid_input, kPreviewSpentText).error();
    // The stored text itself, so a repeat answers byte for byte what the first apply answered.
    if (auto stored = base::json::parse(r[1].s); !stored)
      return base::refuse(base::RefusalKind::invalid_input, stored.error()).error();
    return base::document(r[1].s);
  }

  // The rows and changes are computed again under the write lock instead of being taken from the
  // client, so what gets saved fits the data as it stands now.
  auto preview = attendance::import_roster_workbook(*ctx.db, apply->input, actor);
  if (!preview) return preview.error();
  // A different token means that the result is no longer the one the user saw, and nothing is
  // saved.
  if (preview->token != apply->preview)
    return base::refuse(base::RefusalKind::invalid_input, kPreviewStaleText).error();
  // One row with an issue blocks the whole import; rows with the other statuses, such as skipped,
  // do not.
  if (std::ranges::any_of(preview->rows, [](const auto& row) { return row.status == attendance::kImportStatusIssue; }))
    return base::refuse(base::RefusalKind::invalid_input, kIssueRowsText).error();
  if (preview->changes.empty()) return base::refuse(base::RefusalKind::invalid_input, kNothingToSaveText).error();

  // The revision comes from the preview just computed under this lock, so it belongs to the same
  // state of the data as the edits.
  attendance::Batch batch{preview->revision, {}, apply->reason};
  batch.edits.reserve(preview->changes.size());
  // The arrangements are moved out, so preview->changes must not be read for them after this loop.
  for (auto& c : preview->changes) batch.edits.push_back({c.user_no, c.date, std::move(c.arrangement)});
  auto saved = attendance::save_workbench_batch(*ctx.db, batch, actor, false);
  if (!saved) return saved.error();
  saved->msg = fmt::format(kImportSavedText, batch.edits.size());
  base::Document answer = attendance::batch_saved_json(*saved);
  answer.body.members.emplace_back("count", batch.edits.size());
  // Serialized after the message and the count are in place, because this text is what a repeated
  // request will receive.
  const std::string text = http::document_text(answer);

  // Written in the same transaction as the draft, so both are kept or neither is. A draft without
  // its record would let a repeated request go through the save again.
  if (auto r = ctx.db->run(kImportRecordInsertSql, actor, apply->preview, hash, text); !r)
    return db::refused(r.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  return answer;
}

}  // namespace api
