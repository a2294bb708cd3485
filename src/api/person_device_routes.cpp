#include "api/person_device_routes.h"

#include <fmt/format.h>

#include "api/job_answers.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "people/card_assignment.h"
#include "jobs/pending_deletions.h"
#include "jobs/person_devices.h"
#include "protocol/persons.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kNoPeopleChosenText = "沒有選取人員";
constexpr std::string_view kNothingToUndoText = "已經刪除，無法復原";
constexpr std::string_view kScheduledTemplate = "已刪除 {} 位";
constexpr std::string_view kRestoredTemplate = "已復原 {} 位";
constexpr std::string_view kCountTargetTemplate = "{} 位";
constexpr std::string_view kRequestAction = "user_delete_batch_request";
constexpr std::string_view kUndoAction = "user_delete_batch_undo";
constexpr std::size_t kMaxBatchPositions = 65535;

// A non-number counts as 0, which every range check refuses.
std::uint32_t position_of(const http::ParamMap& m) {
  return base::parse_u32(http::query_value(m, "user_no")).value_or(0);
}

json::Value target_json(const jobs::UploadTarget& t) {
  return json::ordered({{"device", t.device},
                        {"node", t.node},
                        {"allowed", t.allowed},
                        {"result", json::ordered({{"ok", t.ok},
                                                  {"msg", t.msg},
                                                  {"status", t.status},
                                                  {"user_ack", t.user_ack},
                                                  {"alias_ack", t.alias_ack},
                                                  {"user_verified", t.user_verified},
                                                  {"alias_verified", t.alias_verified}})}});
}

}  // namespace

RouteResult clear_person_from_devices(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  const std::uint32_t user_no = position_of(m);
  if (user_no < 1 || user_no > 65535) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kPositionRangeText)};
  auto device = devices::find_active_device(ctx.devices, http::query_value(m, "device"));
  if (!device) return base::Refusal{base::RefusalKind::invalid_input, std::string(jobs::kChooseClearDeviceText)};
  const jobs::Answer answer = jobs::clear_person_from_device(*ctx.db, *device, user_no);
  return base::Sentence{answer.ok, std::string(answer.msg)};
}

RouteResult upload_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  const std::string* token = http::find_param(m, "preview_token");
  auto report = jobs::upload_person(*ctx.db, ctx.devices, position_of(m),
                                      token ? std::optional<std::string_view>(*token) : std::nullopt);
  if (!report) return report.error();
  json::Array targets;
  for (const auto& t : report->targets) targets.push_back(target_json(t));
  return base::answer_with_ok(report->ok, json::ordered({{"msg", report->msg}, {"targets", targets}}));
}

RouteResult disable_people(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  auto positions = jobs::parse_disable_list(http::query_value(m, "user_nos"));
  if (!positions) return positions.error();
  auto done = jobs::disable_people(*ctx.db, *positions, ctx.actor());
  if (!done) return done.error();
  if (!done->job) return base::said(done->msg);
  return job_created_json(*done->job, done->msg);
}

RouteResult delete_person(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  std::vector<std::string> keys;
  for (const auto& d : ctx.devices) keys.push_back(devices::format_device_key(d));
  return person_delete_answer(jobs::delete_person(*ctx.db, position_of(m), keys, http::query_value(m, "name")));
}

RouteResult person_delete_answer(const base::Outcome<jobs::QueuedChange>& done) {
  if (!done) return done.error();
  if (!done->job) return base::said(done->msg);
  return base::answer_with_ok(
      true,
      json::Object{
          {"job", done->job->id}, {"msg", done->msg}, {"offline", done->job->offline}, {"queued", done->job->queued}});
}

RouteResult request_batch_delete(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  const std::string* text = http::find_param(m, "user_nos");
  auto positions = text ? http::number_list_param(*text) : std::nullopt;
  if (!positions || positions->empty() || positions->size() > kMaxBatchPositions)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(kNoPeopleChosenText)};
  const auth::AccountSession& who = principal(ctx);
  auto scheduled = jobs::request_person_delete(*ctx.db, *positions, ctx.actor(), who.username);
  if (!scheduled) return scheduled.error();
  const std::size_t count = scheduled->accepted.size();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kRequestAction, fmt::format(kCountTargetTemplate, count),
                          auth::AuditWord::pending);
  json::Array accepted;
  for (std::uint32_t p : scheduled->accepted) accepted.emplace_back(p);
  return base::answer_with_ok(true,
                              json::ordered({{"count", count},
                                             {"msg", fmt::format(kScheduledTemplate, count)},
                                             {"seconds", jobs::kDeleteDelaySeconds},
                                             {"token", scheduled->token},
                                             {"user_nos", accepted}}),
                              2);
}

RouteResult undo_batch_delete(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  auto removed = jobs::cancel_pending_user_delete(*ctx.db, http::query_value(m, "token"));
  if (!removed) return base::Refusal{base::RefusalKind::storage, removed.error().display()};
  if (*removed == 0) return base::Refusal{base::RefusalKind::conflict, std::string(kNothingToUndoText)};
  (void)auth::write_audit(*ctx.db, ctx.actor(), kUndoAction, fmt::format(kCountTargetTemplate, *removed),
                          auth::AuditWord::restored);
  return base::answer_with_ok(
      true, json::ordered({{"count", *removed}, {"msg", fmt::format(kRestoredTemplate, *removed)}}), 2);
}

RouteResult preview_person_upload(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap m = http::parse_query(req.body_text);
  auto preview = people::preview_person_upload(*ctx.db, ctx.devices, position_of(m));
  if (!preview) return preview.error();
  const people::DeviceUserPlan& plan = preview->plan;
  json::Array targets;
  for (const auto& e : plan.entries) {
    targets.push_back(json::ordered({{"device", devices::format_device_key(e.address, e.node)},
                                     {"node", e.node},
                                     {"allowed", e.allowed},
                                     {"mode", e.record.access_mode},
                                     {"mode_byte", protocol::person_flags_byte(e.record)},
                                     {"zone", e.record.zone},
                                     {"doors", e.record.doors},
                                     {"antipassback", e.record.antipassback}}));
  }
  json::Array uploads;
  for (const auto& u : preview->last_uploads) {
    uploads.push_back(json::ordered({{"device", u.device},
                                     {"state", u.state},
                                     {"allowed", u.allowed},
                                     {"doors", u.doors},
                                     {"started_at", u.started_at},
                                     {"operation", u.operation}}));
  }
  return base::answer_with_ok(true, json::ordered({{"user_no", plan.user_no},
                                                   {"name", plan.name},
                                                   {"group", plan.group_name},
                                                   {"preview_token", plan.fingerprint},
                                                   {"targets", targets},
                                                   {"last_uploads", uploads},
                                                   {"blocker", preview->blocker}}));
}

RouteResult set_person_card(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people") && !holds(ctx, "access")) return refused(people::kNoCardPermissionText);
  const http::ParamMap m = http::parse_query(req.body_text);
  people::CardForm form{base::parse_u32(http::query_value(m, "user_no")),
                        people::read_sent_card(http::param_str(m, "card")),
                        base::parse_card_number(http::param_str(m, "expect")),
                        http::query_value(m, "restore_blank") == "1", std::nullopt};
  if (const std::string* seen = http::find_param(m, "person_id")) form.person_id = base::parse_i64(base::trim_ascii(*seen));
  auto set = people::set_person_card(*ctx.db, form, ctx.actor());
  if (!set) return set.error();
  return base::answer_with_ok(
      true, json::ordered({{"msg", set->msg}, {"person", people::position_status_json(set->person)}}), 1);
}

}  // namespace api
