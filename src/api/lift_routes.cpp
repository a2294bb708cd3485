/*
 * Lists, saves, deletes and exports lift settings, and reads or writes the floor rights of a range
 * of people. Settings go through `lift` on the database, and their changes and exports are audited
 * afterwards on a best-effort basis: a lost audit row does not alter the answer. Floor rights go
 * through `jobs`; reading is handed the device access of the request, while writing gets only the
 * database and the request data. Both start from the same car and range fields, parsed by
 * car_range.
 */
#include "api/lift_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "lift/car_save.h"
#include "lift/floor_export.h"
#include "jobs/lift_floor_rights.h"
#include "lift/lift_overview.h"
#include "xlsx/base64.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kBadDataText = "資料格式錯誤";
constexpr std::string_view kBadCarIdText = "電梯編號無效";
constexpr std::string_view kSavedText = "已儲存電梯設定；人員樓層要「同步卡機」才寫入";
constexpr std::string_view kDeletedText = "已刪除電梯設定；卡機上的樓層資料不會自動清除";
constexpr std::string_view kCarTargetTemplate = "電梯 #{}";
constexpr std::string_view kSaveAction = "lift_save";
constexpr std::string_view kDeleteAction = "lift_delete";
constexpr std::string_view kExportAction = "lift_export";
constexpr std::string_view kFileMime = "text/plain";

// `id` untouched, `from` and `to` trimmed; none when any of them does not read.
struct CarRange {
  std::int64_t id = 0;
  std::uint32_t from = 0, to = 0;
};
std::optional<CarRange> car_range(const http::ParamMap& form) {
  auto id = base::parse_i64(http::query_value(form, "id"));
  auto from = base::parse_u32(base::trim_space(http::query_value(form, "from")));
  auto to = base::parse_u32(base::trim_space(http::query_value(form, "to")));
  // One unreadable field rejects all three. Whether `from` lies before `to` is not compared here,
  // so 9 to 3 is passed on as it stands.
  if (!id || !from || !to) return std::nullopt;
  return CarRange{*id, *from, *to};
}

// `users` trimmed, "3,5,8" with each piece trimmed; none when blank.
std::optional<base::Sent<std::vector<std::uint32_t>>> listed_users(const http::ParamMap& form) {
  const std::string_view text = base::trim_space(http::query_value(form, "users"));
  // There are three outcomes: none for a blank field, an Unread for a bad piece, or the list.
  // Blank therefore means that no list was given, which differs from a list that could not be
  // read.
  if (text.empty()) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(text, ',')) {
    auto n = base::parse_u32(base::trim_space(piece));
    // Reading stops at the first bad piece and keeps its text as it was sent, so "3,x,8" gives an
    // Unread holding "x" and no partial list.
    if (!n) return std::unexpected(base::Unread{std::string(piece)});
    out.push_back(*n);
  }
  return out;
}

}  // namespace

RouteResult list_lifts(const HttpRequest&, RequestContext& ctx) {
  auto answer = lift::lift_overview(*ctx.db);
  if (!answer) return answer.error();
  return std::move(*answer);
}

RouteResult save_lift(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  auto document = json::parse(http::query_value(form, "data"));
  // Only the JSON syntax is judged here; what the document holds is up to save_lift_car, whose
  // refusal is passed on unchanged.
  if (!document) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadDataText)};
  auto id = lift::save_lift_car(*ctx.db, *document);
  if (!id) return id.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kSaveAction, fmt::format(kCarTargetTemplate, *id), auth::AuditWord::ok);
  // The id comes from the save and not from the request, so the console learns which car was
  // stored.
  return base::answer_with_ok(true, json::ordered({{"id", *id}, {"msg", kSavedText}}), 2);
}

RouteResult delete_lift(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  auto id = base::parse_i64(http::query_value(form, "id"));
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadCarIdText)};
  // The audit row is written only after the delete went through, so a refused delete leaves no
  // record of success.
  if (auto done = lift::handle_lift_delete(*ctx.db, *id); !done) return done.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kDeleteAction, fmt::format(kCarTargetTemplate, *id),
                          auth::AuditWord::ok);
  return base::said(kDeletedText);
}

// Although it is a GET, each successful export leaves an audit row, with the file's name as its
// detail.
RouteResult export_lift_floor_file(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap query = http::parse_query(req.query);
  const std::string* field = http::find_param(query, "id");
  auto id = field ? base::parse_i64(*field) : std::nullopt;
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadCarIdText)};
  auto file = lift::handle_lift_export(*ctx.db, *id);
  if (!file) return file.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kExportAction, fmt::format(kCarTargetTemplate, *id),
                          auth::AuditOutcome::detail(file->name));
  // The file travels inside a JSON answer, so its text is Base64-encoded and the console receives
  // the type and name beside it.
  return base::answer_with_ok(
      true, json::ordered({{"b64", xlsx::base64_encode(file->text)}, {"mime", kFileMime}, {"name", file->name}}), 3);
}

RouteResult read_back_lift_floors(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  auto fields = car_range(form);
  if (!fields) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kReadRangeMissingText)};
  const std::string* remember = http::find_param(form, "remember");
  // Remembering is on unless the field is exactly "0", so leaving it out counts as yes. The write
  // below has the opposite default.
  const jobs::LiftReadRequest request{fields->id, fields->from, fields->to, !remember || *remember != "0"};
  auto answer = jobs::read_lift_floors(*ctx.db, ctx.devices, request);
  if (!answer) return answer.error();
  return std::move(*answer);
}

RouteResult queue_lift_floor_write(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  auto fields = car_range(form);
  if (!fields) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kWriteRangeMissingText)};
  // A `users` list that could not be read is not refused here: the Unread travels inside the
  // request and write_lift_floors deals with it. Remembering is off unless the field is exactly
  // "1", and the actor goes along in the request because this handler writes no audit row itself.
  jobs::LiftWriteRequest request{fields->id, fields->from, fields->to, listed_users(form),
                                 http::query_value(form, "remember") == "1", ctx.actor()};
  auto answer = jobs::write_lift_floors(*ctx.db, request);
  if (!answer) return answer.error();
  return std::move(*answer);
}

}  // namespace api
