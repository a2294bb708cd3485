/*
 * Serves the time-zone pages by two paths. Workspace edits and the legacy file arrive as a JSON
 * document inside a form field and are handed whole to the time-zone code, whose outcome goes back
 * through answer. Direct writes to card machines arrive as plain form fields, are checked here and
 * go to the device-write jobs, whose results are listed one by one beside an overall verdict.
 */
#include "api/timezone_routes.h"

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "http/params.h"
#include "jobs/device_writes.h"
#include "jobs/sync_preview.h"
#include "timezones/workspace.h"
#include "timezones/zon_file.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kAuditEdit = "timezones_edit";
constexpr std::string_view kAuditEditOutcome = "時段設定已在電腦更新";
constexpr std::string_view kZoneAppliedText = "時段已下載並讀回核對";
constexpr std::string_view kNoZonesText = "電腦目前沒有已儲存的通行時段，未寫入卡機";
constexpr std::string_view kZonesAppliedText = "已完成時段讀回核對";
constexpr std::string_view kZonesPartlyText = "時段部分未完成，未繼續人員同步";

// The JSON document of the form field `payload`, or the reader's refusal.
std::expected<json::Value, std::string> payload_of(const HttpRequest& req) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* payload = http::find_param(form, "payload");
  // A missing field is parsed as empty text, so absence and malformed JSON reach the caller as the
  // same kind of error.
  return json::parse(payload ? *payload : std::string());
}

// The document, or the refusal.
RouteResult answer(base::Outcome<base::Document> result) { return outcome_result(std::move(result)); }

// True for an empty list too, so apply_device_time_zones deals with an empty result before it
// asks.
bool all_ok(const std::vector<jobs::WriteResult>& results) {
  for (const auto& r : results)
    if (!r.ok) return false;
  return true;
}

// The target fields: `device` as sent, and `preview_token` when present.
jobs::WriteTarget target_of(const http::ParamMap& form) {
  jobs::WriteTarget t;
  t.device = std::string(http::query_value(form, "device"));
  // The token stays unset when the field is absent, which differs from a field sent empty:
  // apply_time_zone refuses a named device only when the token is unset.
  if (const std::string* token = http::find_param(form, "preview_token")) t.preview_token = *token;
  return t;
}

}  // namespace

RouteResult read_timezone_workspace(const HttpRequest&, RequestContext& ctx) {
  return answer(timezones::timezone_workspace(*ctx.db));
}

RouteResult list_retired_zone_holders(const HttpRequest&, RequestContext& ctx) {
  auto people = timezones::list_retired_zone_holders(*ctx.db);
  if (!people) return base::Refusal{base::RefusalKind::storage, people.error().display()};
  json::Array list;
  for (std::int64_t p : *people) list.emplace_back(p);
  return base::answer_with_ok(true, json::Object{{"people", json::Value(std::move(list))}});
}

RouteResult edit_time_zones(const HttpRequest& req, RequestContext& ctx) {
  auto request = payload_of(req);
  if (!request) return base::Refusal{base::RefusalKind::invalid_input, request.error()};
  auto result = timezones::timezone_plan_action(*ctx.db, *request);
  if (result) {
    const json::Value* preview = request->find("preview");
    const json::Value* op = request->find("op");
    const std::string op_text = op && op->is_string() ? op->text : std::string();
    // Only a JSON true counts as a preview; the text "true" or the number 1 leaves this false, and
    // the edit is audited.
    const bool previewed = preview && preview->kind == json::Value::Kind::Bool && preview->boolean;
    // A failed audit write does not change the answer of an edit already committed.
    if (!previewed && op_text != "plan_load")
      (void)auth::write_audit(*ctx.db, ctx.actor(), kAuditEdit, op_text, auth::AuditOutcome::detail(kAuditEditOutcome));
  }
  return answer(std::move(result));
}

RouteResult transfer_time_zone_file(const HttpRequest& req, RequestContext& ctx) {
  auto request = payload_of(req);
  if (!request) return base::Refusal{base::RefusalKind::invalid_input, request.error()};
  return answer(timezones::timezones_file(*ctx.db, *request));
}

RouteResult apply_time_zone(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const jobs::WriteTarget target = target_of(form);
  // A write to one named machine must carry the token of its preview. With no device named the
  // request goes to the machines in current use, and no token is asked for.
  if (!target.device.empty() && !target.preview_token) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kPreviewTokenMissingText)};
  const std::string* idx_field = http::find_param(form, "idx");
  auto idx = idx_field ? base::parse_u8(*idx_field) : std::nullopt;
  // An absent field, text that does not parse and a number outside kFirstZone to kLastZone share
  // one refusal, before any machine is contacted.
  if (!idx || *idx < timezones::kFirstZone || *idx > timezones::kLastZone)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(timezones::kZoneIndexText)};

  auto results = jobs::write_zone_to_devices(*ctx.db, ctx.devices, *idx, target);
  // An error here ends the request with a refusal; a failure on a single machine is instead an
  // entry with ok false, and the answer still lists the other machines.
  if (!results) return results.error();
  json::Array targets;
  for (const auto& r : *results)
    targets.push_back(json::ordered({{"device", r.device}, {"ok", r.ok}, {"msg", r.msg}}));
  const bool ok = all_ok(*results);
  return base::answer_with_ok(ok, json::ordered({{"msg", ok ? kZoneAppliedText : jobs::kPartlyWrittenText},
                                                 {"targets", json::Value(std::move(targets))}}));
}

RouteResult apply_device_time_zones(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string_view key = http::query_value(form, "device");
  auto device = devices::find_active_device(ctx.devices, key);
  if (!device) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kPickActiveText)};

  auto results = jobs::write_zones_to_device(*ctx.db, *device);
  if (!results) return results.error();
  // Having no stored zones is a success with its own text; falling through would report a
  // completed read-back of nothing.
  if (results->empty()) return base::said(kNoZonesText);
  json::Array list;
  for (const auto& r : *results)
    list.push_back(json::ordered({{"idx", static_cast<int>(r.idx)}, {"ok", r.ok}, {"msg", r.msg}}));
  const bool ok = all_ok(*results);
  return base::answer_with_ok(ok, json::ordered({{"device", key},
                                                 {"msg", ok ? kZonesAppliedText : kZonesPartlyText},
                                                 {"results", json::Value(std::move(list))}}));
}

}  // namespace api
