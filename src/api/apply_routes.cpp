#include "api/apply_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/job_answers.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "http/params.h"
#include "jobs/apply_counts.h"
#include "jobs/selection_jobs.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kBadItemText = "套用項目無效";
constexpr std::string_view kRangeNumbersText = "用戶範圍請填數字";
constexpr std::string_view kRangeOrderText = "用戶範圍「從」不能大於「到」";
constexpr std::string_view kPurgeRangeText = "要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填";
constexpr std::string_view kBadPersonText = "人員編號無效";
constexpr std::string_view kBadDeviceOrPeopleText = "卡機或人員無效";
constexpr const char* kNoDeviceTemplate = "找不到卡機 {}";
constexpr const char* kTargetsSavedTemplate = "已儲存套用目標：{} 台";
constexpr const char* kTargetsOutcomeTemplate = "{} 台";
constexpr const char* kPeopleTargetTemplate = "{} 位";
constexpr const char* kRecheckLabel = "重新核對一台卡機：{} 位";
constexpr const char* kOnePersonDeviceLabel = "套用到一台卡機：#{}";
constexpr const char* kPeopleDeviceLabel = "套用到一台卡機：{} 位";
constexpr std::string_view kDeviceOfflineText = "卡機離線，恢復連線後請再按「同步卡機」。";
constexpr std::string_view kDeviceQueuedText = "正在套用到這台卡機。";
constexpr std::string_view kDeviceRepeatText = "已在套用中，沒有重複排入。";
constexpr std::string_view kRunAction = "apply_run";
constexpr std::string_view kPersonAction = "apply_person";
constexpr std::string_view kDeviceAction = "apply_device";
constexpr std::string_view kTargetsAction = "apply_targets_save";
constexpr std::size_t kMaxPeople = 5000;

std::optional<jobs::ApplySelection> selection_of(std::string_view item) {
  jobs::ApplySelection s;
  if (item == "all") return jobs::ApplySelection::all();
  if (item == "clock") s.clock = true;
  else if (item == "timezones") s.timezones = true;
  else if (item == "holidays") s.holidays = true;
  else if (item == "people") s.people = true;
  else if (item == "lift") s.lift = true;
  else return std::nullopt;
  return s;
}

// Trimmed; empty is not given; anything else must be a position.
std::expected<std::optional<std::uint32_t>, std::string_view> range_end(const http::ParamMap& form,
                                                                        std::string_view name) {
  const std::string_view text = base::trim_ascii(http::query_value(form, name));
  if (text.empty()) return std::optional<std::uint32_t>{};
  auto n = base::parse_u32(text);
  if (!n) return std::unexpected(kRangeNumbersText);
  return std::optional<std::uint32_t>{*n};
}

// Trimmed pieces, empty ones skipped; with `strict` one piece that does not read refuses the list.
std::optional<std::vector<std::uint32_t>> user_list(std::string_view text, bool strict) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(text, ',')) {
    piece = base::trim_ascii(piece);
    if (piece.empty()) continue;
    auto n = base::parse_u32(piece);
    if (!n) {
      if (strict) return std::nullopt;
      continue;
    }
    out.push_back(*n);
  }
  return out;
}

}  // namespace

RouteResult apply_run_api(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* item = http::find_param(form, "item");
  auto selection = item ? selection_of(*item) : std::nullopt;
  if (!selection) return http::json_answer(false, kBadItemText);
  auto from = range_end(form, "pos_from");
  if (!from) return http::json_answer(false, from.error());
  auto to = range_end(form, "pos_to");
  if (!to) return http::json_answer(false, to.error());
  if (*from && *to && **to < **from) return http::json_answer(false, kRangeOrderText);
  const bool purge = http::query_value(form, "purge") == "1";
  if (purge && (!*from || !*to)) return http::json_answer(false, kPurgeRangeText);
  auto job = jobs::start_target_apply_job(*ctx.db, {ctx.actor(), *selection, {*from, *to, purge}, std::nullopt});
  if (!job) return http::json_answer(false, job.error());
  const std::string msg = jobs::apply_counts_text(job->queued, job->offline, job->nothing);
  (void)auth::write_audit(*ctx.db, ctx.actor(), kRunAction, std::to_string(job->id), msg);
  return http::json_ok(json::dump(json::ordered({{"ok", true}, {"job", job->id}, {"msg", msg}})));
}

RouteResult apply_person_access(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* field = http::find_param(form, "users");
  if (!field) field = http::find_param(form, "user_no");
  auto users = field ? user_list(*field, true) : std::nullopt;
  if (!users || users->empty() || users->size() > kMaxPeople) return http::json_answer(false, kBadPersonText);
  std::sort(users->begin(), users->end());
  users->erase(std::unique(users->begin(), users->end()), users->end());
  const std::string target =
      users->size() == 1 ? std::to_string(users->front()) : fmt::format(kPeopleTargetTemplate, users->size());
  auto job = jobs::start_target_apply_job(*ctx.db, {ctx.actor(), {}, {}, std::move(*users)});
  if (!job) return http::json_answer(false, job.error());
  const std::string msg = jobs::apply_counts_text(job->queued, job->offline, job->nothing);
  (void)auth::write_audit(*ctx.db, ctx.actor(), kPersonAction, target, msg);
  return http::json_ok(job_created_json(*job, msg));
}

RouteResult apply_device_access(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string device(http::query_value(form, "device"));
  const bool all = http::query_value(form, "all") == "1";
  std::vector<std::uint32_t> users;
  if (all) {
    auto rows = ctx.db->query_rows(
        "SELECT a.user_no FROM user_access a JOIN users u ON u.user_no=a.user_no ORDER BY a.user_no");
    if (!rows) return http::json_answer(false, rows.error().display());
    for (const auto& r : *rows) users.push_back(static_cast<std::uint32_t>(r[0].i));
  } else {
    users = *user_list(http::query_value(form, "users"), false);
  }
  if (device.empty() || users.empty() || users.size() > kMaxPeople)
    return http::json_answer(false, kBadDeviceOrPeopleText);
  const std::string label = all               ? fmt::format(kRecheckLabel, users.size())
                            : users.size() == 1 ? fmt::format(kOnePersonDeviceLabel, users.front())
                                                : fmt::format(kPeopleDeviceLabel, users.size());
  auto job = jobs::create_people_apply_job(*ctx.db, {ctx.actor(), device, std::move(users), label});
  if (!job) return http::json_answer(false, job.error());
  (void)auth::write_audit(*ctx.db, ctx.actor(), kDeviceAction, device, label);
  const std::string_view msg = job->offline > 0 ? kDeviceOfflineText : job->queued > 0 ? kDeviceQueuedText
                                                                                       : kDeviceRepeatText;
  return http::json_ok(job_created_json(*job, msg));
}

RouteResult handle_apply_targets_save(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  std::vector<std::string> keys;
  for (std::string_view piece : base::split(http::query_value(form, "keys"), ',')) {
    piece = base::trim_ascii(piece);
    if (!piece.empty()) keys.emplace_back(piece);
  }
  db::Db& db = *ctx.db;
  auto tx = db::Tx::immediate(db);
  if (!tx) return http::json_answer(false, tx.error().display());
  for (const auto& key : keys) {
    auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1)", key);
    if (!exists) return http::json_answer(false, exists.error().display());
    if (exists->value_or(0) == 0) return http::json_answer(false, fmt::format(kNoDeviceTemplate, key));
  }
  if (auto r = db.run("UPDATE configured_devices SET apply_target=0"); !r)
    return http::json_answer(false, r.error().display());
  for (const auto& key : keys)
    if (auto r = db.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key); !r)
      return http::json_answer(false, r.error().display());
  if (auto c = tx->commit(); !c) return http::json_answer(false, c.error().display());
  const std::size_t n = std::set<std::string>(keys.begin(), keys.end()).size();
  (void)auth::write_audit(db, ctx.actor(), kTargetsAction, "", fmt::format(kTargetsOutcomeTemplate, n));
  return http::json_ok(json::dump(
      json::ordered({{"ok", true}, {"targets", n}, {"msg", fmt::format(kTargetsSavedTemplate, n)}})));
}

}  // namespace api
