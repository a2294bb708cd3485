/*
 * Turns form bodies and query texts into checked values for the timezones, access_rights and jobs
 * modules, and shapes what those return into JSON answers. Input checks run first and end in a
 * Refusal, so a request with a bad field stops before its write. Saving a zone or a group changes
 * the host's data only; the one handler here that queues work for a card machine is
 * add_door_group_device, when asked to apply. The handlers keep no state of their own: they share
 * the request's connection, its list of devices and the acting account through RequestContext.
 */
#include "api/access_routes.h"

#include <algorithm>

#include <fmt/format.h>

#include "access/diagnosis.h"
#include "access/door_groups.h"
#include "access/overview.h"
#include "auth/audit.h"
#include "timezones/zones.h"
#include "api/job_answers.h"
#include "base/json.h"
#include "http/params.h"
#include "base/strings.h"

namespace api {
namespace {

constexpr std::string_view kZoneDaysCountText = "七天起訖須為 14 個分鐘數值（b0,e0,…,b6,e6）";
constexpr std::string_view kZoneMinuteText = "時間分鐘須為 0~1440";
constexpr std::string_view kZoneSavedText = "時段已儲存在電腦；須套用至卡機";

constexpr std::string_view kGroupNameText = "請填寫門組名稱（最多 60 字）";
constexpr std::string_view kGroupIdText = "門組編號無效";
constexpr std::string_view kGroupDeviceUnknownText = "選取的卡機不在目前設定內";
constexpr std::string_view kGroupDoorsText = "請為每台已勾選卡機選擇至少一扇門（1~16）";
constexpr std::string_view kGroupSavedText = "門組已儲存在電腦；到「同步卡機」才會寫到卡機";
// Compared with base::char_count, and a name of exactly 60 passes. The number is also written out
// in kGroupNameText, so the two change together.
constexpr std::size_t kGroupNameMaxChars = 60;
// The device key follows directly, so the doors of key K are read from the field "doors:K".
constexpr std::string_view kDoorsFieldPrefix = "doors:";

constexpr std::string_view kAddDeviceInputText = "門組或卡機無效";
constexpr std::string_view kAddDeviceGoneText = "門組或卡機已不存在，請重新整理";
// The filled sentence is both the audit detail and the opening of the later answers, which is why
// it carries no full stop: the templates below add their own ending to it.
constexpr std::string_view kAddedTemplate = "已把「{}」加入門組「{}」";
constexpr std::string_view kAddedNotAppliedTemplate = "{}。還沒寫到卡機，請按「同步卡機」。";
constexpr std::string_view kAddedMembersFailedTemplate = "{}，但讀取門組成員失敗：{}";
constexpr std::string_view kAddedNoMembersTemplate = "{}。這個門組目前沒有成員，不需要套用。";
constexpr std::string_view kAddedJobLabelTemplate = "加入門組並套用：{} 位";
constexpr std::string_view kAddedNotQueuedTemplate = "{}，但沒有排入套用：{}";
constexpr std::string_view kAddedOfflineTemplate = "{}。卡機離線，恢復連線後請再按「同步卡機」。";
constexpr std::string_view kAddedApplyingTemplate = "{}，正在套用 {} 位人員到這台卡機。";
constexpr std::string_view kAuditGroupAddDevice = "group_add_device";

constexpr std::string_view kGroupDeletedText = "門組已刪除";
constexpr std::string_view kGroupDeletedMovedTemplate = "門組已刪除，{} 位改成全部門（ALL）；到「同步卡機」才會寫到卡機";
constexpr std::string_view kAuditGroupDelete = "group_delete";
constexpr std::string_view kAuditGroupDeleteTarget = "門組 #{}";
constexpr std::string_view kAuditGroupDeleteOutcome = "{} 位改回全部門";

constexpr std::string_view kRuleKindText = "規則類型無效";

constexpr std::string_view kNeedsAccessText = "需要門禁管理權限";
constexpr std::string_view kAccessPermission = "access";
constexpr std::string_view kDiagnosePersonText = "請選擇有效的人員";
constexpr std::string_view kDiagnoseDoorText = "門位須為 1~16";
constexpr std::string_view kDiagnoseTimeText = "時間格式無效";
// Sent with each successful diagnosis, whatever was found: the result is inferred from the host's
// data and does not prove what the card machine decided.
constexpr std::string_view kDiagnosisConclusion =
    "通行設定取自目前主機資料；所選時間用於時段與事件查找。結果只代表主機設定推論，卡機實際判斷與門鎖結果無法由本次唯讀診斷確認";
// The number is also written out in kDiagnoseDoorText.
constexpr int kLastDoor = 16;

}  // namespace

RouteResult list_time_zones(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(timezones::list_time_zones(*ctx.db));
}

// Strict about `idx` and `days`, lenient about the rest: an unreadable `link` or `level` falls
// back to a default instead of refusing the zone.
RouteResult save_time_zone(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* idx_field = http::find_param(form, "idx");
  // A missing field and an unreadable one both end as nullopt, so the test below refuses them
  // together with numbers outside the zone range.
  auto idx = idx_field ? base::parse_u8(*idx_field) : std::nullopt;
  if (!idx || *idx < timezones::kFirstZone || *idx > timezones::kLastZone)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(timezones::kZoneIndexText)};

  timezones::Zone zone;
  zone.idx = *idx;
  zone.name = std::string(http::param_str(form, "name"));
  // Three spellings count as yes; other text, or no field, means no.
  const std::string_view pass = http::query_value(form, "holiday_pass");
  zone.holiday_pass = pass == "1" || pass == "true" || pass == "on";
  const std::string* link = http::find_param(form, "link");
  // A missing or unreadable link is stored as "no continuation", so it never points at a zone by
  // accident.
  zone.link = (link ? base::parse_u8(*link) : std::nullopt).value_or(timezones::kNoContinuation);
  const std::string* level = http::find_param(form, "level");
  zone.level = (level ? base::parse_u8(*level) : std::nullopt).value_or(0);

  const std::string* days = http::find_param(form, "days");
  // A missing field gives an empty list, which the count test refuses like a list that is too
  // short. That test must precede the loop, which reads minutes[2 * k + 1] without a bound of its
  // own.
  const std::vector<std::uint16_t> minutes = days ? timezones::read_minute_values(*days) : std::vector<std::uint16_t>{};
  if (minutes.size() != 2 * zone.days.size()) return base::Refusal{base::RefusalKind::invalid_input, std::string(kZoneDaysCountText)};
  // Only values above the limit are refused, so the limit itself is a valid minute.
  if (std::any_of(minutes.begin(), minutes.end(), [](std::uint16_t m) { return m > timezones::kMaxMinute; }))
    return base::Refusal{base::RefusalKind::invalid_input, std::string(kZoneMinuteText)};
  // The list is flat, start and end in turn: for k = 2 the start is minutes[4] and the end
  // minutes[5].
  for (std::size_t k = 0; k < zone.days.size(); ++k) zone.days[k] = {minutes[2 * k], minutes[2 * k + 1]};

  if (auto saved = timezones::upsert_time_zone(*ctx.db, zone.idx, zone.name, zone); !saved)
    return db::refused(saved.error()).error();
  return base::said(kZoneSavedText);
}

// Builds the whole GroupSave before store_access_group is called, so a single bad name, id, device
// or door mask leaves the stored group as it was.
RouteResult save_door_group(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  access_rights::GroupSave group;
  group.name = std::string(http::param_str(form, "name"));
  if (group.name.empty() || base::char_count(group.name) > kGroupNameMaxChars)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(kGroupNameText)};

  // An empty id leaves group.id as constructed, which means a new group. A given id must be a
  // number from 1 up: "0" or "abc" is refused, not taken as a new group.
  if (const std::string_view id_text = http::param_str(form, "id"); !id_text.empty()) {
    auto id = base::parse_i64(id_text);
    if (!id || *id < 1) return base::Refusal{base::RefusalKind::invalid_input, std::string(kGroupIdText)};
    group.id = *id;
  }

  std::vector<std::string> keys;
  // Keys of the devices in use, written by the same formatter that names them elsewhere, so the
  // posted text can be compared as it stands.
  std::vector<std::string> known;
  known.reserve(ctx.devices.size());
  for (const auto& d : ctx.devices) known.push_back(devices::format_device_key(d));
  const std::string_view listed = http::query_value(form, "devices");
  // Splits at commas and skips empty pieces. For "A,,B" the pieces start at 0, 2 and 3; after the
  // last one, min() puts the comma at the end (4), start becomes 5 and the loop ends. An empty
  // list gives one empty piece and so no keys.
  for (std::size_t start = 0; start <= listed.size();) {
    const std::size_t comma = std::min(listed.find(',', start), listed.size());
    const std::string_view piece = listed.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    // One unknown key refuses the whole save; the known ones are not stored without it.
    if (std::find(known.begin(), known.end(), piece) == known.end())
      return base::Refusal{base::RefusalKind::invalid_input, std::string(kGroupDeviceUnknownText)};
    keys.emplace_back(piece);
  }
  // unique() removes only neighbouring duplicates, so the keys must be sorted first. Each device
  // then gets exactly one GroupDoors entry.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  for (auto& key : keys) {
    access_rights::GroupDoors doors{key, access_rights::kAllDoors};
    // Without a doors field the device keeps every door. A given field is a 16-bit mask: "5" sets
    // bits 0 and 2, while "0" (no door) and "65536" (too large for 16 bits) are refused.
    if (const std::string* bits = http::find_param(form, std::string(kDoorsFieldPrefix) + key)) {
      auto n = base::parse_u16(*bits);
      if (!n || *n == 0) return base::Refusal{base::RefusalKind::invalid_input, std::string(kGroupDoorsText)};
      doors.door_bits = *n;
    }
    group.doors.push_back(std::move(doors));
  }

  auto saved = access_rights::store_access_group(*ctx.db, group);
  if (!saved) return saved.error();
  // The id comes from the store, so a caller that created a group learns its number here.
  return base::answer_with_ok(true, base::json::ordered({{"id", *saved}, {"msg", kGroupSavedText}}));
}

// Works in two stages: the device is added and audited, then the group's people are queued if
// asked. A failure in the second stage does not undo the first, so those answers begin by saying
// that the device was added.
RouteResult add_door_group_device(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* group_field = http::find_param(form, "group_id");
  auto group_id = group_field ? base::parse_i64(*group_field) : std::nullopt;
  const std::string device(http::query_value(form, "device"));
  if (!group_id || device.empty()) return base::Refusal{base::RefusalKind::invalid_input, std::string(kAddDeviceInputText)};

  db::Db& db = *ctx.db;
  const std::optional<std::int64_t> account = ctx.actor();
  // The group id was only parsed, not range-checked; this lookup is what turns away a number or
  // device key that does not exist.
  auto exist = access_rights::group_and_device_exist(db, *group_id, device);
  if (!exist) return db::refused(exist.error()).error();
  if (!*exist) return base::Refusal{base::RefusalKind::invalid_input, std::string(kAddDeviceGoneText)};
  // The built-in group's devices are not edited here, and the test has to stand before the write.
  if (auto all = access_rights::all_access_group_id(db); all && *all == *group_id)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(access_rights::kBuiltinGroupText)};
  if (auto added = access_rights::add_device_to_group(db, *group_id, device); !added)
    return db::refused(added.error()).error();

  // The addition is already stored, so a name that cannot be read only leaves an empty place in
  // the sentence and does not fail the request.
  auto name = access_rights::access_group_name(db, *group_id);
  const std::string message =
      fmt::format(kAddedTemplate, devices::device_door_label(db, device), name && *name ? **name : std::string());
  (void)auth::write_audit(db, account, kAuditGroupAddDevice, device, auth::AuditOutcome::detail(message));

  // Only the exact text "1" goes on to queue a job.
  if (http::query_value(form, "apply") != "1")
    return base::said(fmt::format(kAddedNotAppliedTemplate, message));
  auto members = access_rights::access_group_members(db, *group_id);
  if (!members)
    return base::Refusal{base::RefusalKind::storage, fmt::format(kAddedMembersFailedTemplate, message, members.error().display())};
  if (members->empty()) return base::said(fmt::format(kAddedNoMembersTemplate, message));

  // Taken before the list is moved into the request; the label and the final sentence both need
  // the number, and the moved-from vector can no longer give it.
  const std::size_t count = members->size();
  jobs::PeopleApplyRequest request{account, device, std::move(*members), fmt::format(kAddedJobLabelTemplate, count)};
  auto job = jobs::create_people_apply_job(db, request);
  if (!job)
    return base::refuse_as(job.error(), fmt::format(kAddedNotQueuedTemplate, message, job.error().text)).error();
  // A job is returned in both cases; being offline changes only the sentence shown with it.
  const std::string msg = job->offline != 0 ? fmt::format(kAddedOfflineTemplate, message)
                                            : fmt::format(kAddedApplyingTemplate, message, count);
  return job_created_json(*job, msg);
}

// Answers with the people who were moved as well as their number, both taken from what
// delete_access_group returns.
RouteResult delete_door_group(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* id_field = http::find_param(form, "id");
  auto id = id_field ? base::parse_i64(*id_field) : std::nullopt;
  // An unreadable id is refused whatever the database would say.
  if (!id) return base::Refusal{base::RefusalKind::invalid_input, std::string(kGroupIdText)};
  auto moved = access_rights::delete_access_group(*ctx.db, *id);
  if (!moved) return moved.error();

  // One count feeds the audit entry and the choice of sentence: with 0 people the plain text is
  // used, with 3 the one that names the move.
  const std::size_t n = moved->size();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kAuditGroupDelete, fmt::format(kAuditGroupDeleteTarget, *id),
                          auth::AuditOutcome::detail(fmt::format(kAuditGroupDeleteOutcome, n)));
  base::json::Array users;
  for (std::uint32_t u : *moved) users.emplace_back(u);
  base::json::Object out{{"msg", n > 0 ? fmt::format(kGroupDeletedMovedTemplate, n) : std::string(kGroupDeletedText)},
                         {"users", std::move(users)}};
  return base::answer_with_ok(true, std::move(out));
}

RouteResult read_access_overview(const HttpRequest&, RequestContext& ctx) {
  auto overview = access_rights::access_overview_json(*ctx.db, ctx.devices);
  if (!overview) return db::refused(overview.error()).error();
  return std::move(*overview);
}

// Both answers have the same shape: the people the rule touches, and the number of all devices in
// use whichever kind was asked.
RouteResult count_rule_impact(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap params = http::parse_query(req.query);
  const std::string_view kind = http::query_value(params, "kind");
  const std::string* idx_field = http::find_param(params, "idx");
  // An unreadable idx becomes 0 and matters only for "timezone"; "holiday" ignores it.
  const std::uint8_t idx = (idx_field ? base::parse_u8(*idx_field) : std::nullopt).value_or(0);

  // Must come first: after it, a kind other than "timezone" can only be "holiday", which the
  // choice of count below relies on.
  if (kind != "timezone" && kind != "holiday") return base::Refusal{base::RefusalKind::invalid_input, std::string(kRuleKindText)};
  if (kind == "timezone" && (idx < timezones::kFirstZone || idx > timezones::kLastZone))
    return base::Refusal{base::RefusalKind::invalid_input, std::string(timezones::kZoneIndexText)};
  db::Db& db = *ctx.db;
  auto people = kind == "timezone" ? access_rights::count_zone_people(db, idx) : access_rights::count_holiday_people(db);
  if (!people) return db::refused(people.error()).error();
  return base::answer_with_ok(true, base::json::ordered({{"people", *people}, {"devices", ctx.devices.size()}}));
}

// Checks the permission itself before reading any parameter. The person, door and time are then
// checked in that order, and the first bad one decides the answer; the device key is passed on as
// given.
RouteResult diagnose_access(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, kAccessPermission)) return refused(kNeedsAccessText);
  const http::ParamMap params = http::parse_query(req.query);
  const std::string* user_field = http::find_param(params, "user_no");
  auto user_no = user_field ? base::parse_u32(*user_field) : std::nullopt;
  // The number is parsed as 32 bits, so 70000 is readable and is turned away by the range test
  // with the same text as "abc".
  if (!user_no || *user_no < 1 || *user_no > 65535) return base::Refusal{base::RefusalKind::invalid_input, std::string(kDiagnosePersonText)};
  access_rights::DiagnosisQuery q;
  q.user_no = *user_no;
  q.device = std::string(http::query_value(params, "device"));
  const std::string* door_field = http::find_param(params, "door");
  auto door = door_field ? base::parse_u32(*door_field) : std::nullopt;
  if (!door || *door < 1 || *door > kLastDoor) return base::Refusal{base::RefusalKind::invalid_input, std::string(kDiagnoseDoorText)};
  q.door = static_cast<int>(*door);
  auto at = access_rights::parse_local_minute(http::query_value(params, "at"));
  if (!at) return base::Refusal{base::RefusalKind::invalid_input, std::string(kDiagnoseTimeText)};
  q.at = *at;

  auto found = access_rights::diagnose_access(*ctx.db, q);
  if (!found) return db::refused(found.error()).error();
  base::json::Array items;
  items.reserve(found->items.size());
  // The texts are moved out of `found`, which is local and not read for them again.
  for (auto& item : found->items)
    items.push_back(base::json::ordered(
        {{"status", item.status}, {"label", std::move(item.label)}, {"detail", std::move(item.detail)}}));
  base::json::Array advice;
  for (auto& a : found->advice)
    advice.push_back(base::json::ordered({{"cause", std::move(a.cause)},
                                          {"todo", std::move(a.todo)},
                                          {"fix", a.fix},
                                          {"id", a.id},
                                          {"name", std::move(a.name)}}));
  // The time is formatted back from the parsed value, so the caller sees the minute that was
  // really examined.
  return base::answer_with_ok(true, base::json::ordered({{"user_no", q.user_no},
                                                         {"name", std::move(found->name)},
                                                         {"device", q.device},
                                                         {"door", q.door},
                                                         {"at", access_rights::format_local_minute(q.at)},
                                                         {"items", std::move(items)},
                                                         {"conclusion", kDiagnosisConclusion},
                                                         {"advice", std::move(advice)}}));
}

RouteResult list_diagnosis_options(const HttpRequest&, RequestContext& ctx) {
  // The same permission as the diagnosis, since this list names every person.
  if (!holds(ctx, kAccessPermission)) return refused(kNeedsAccessText);
  auto people = access_rights::list_diagnosis_people(*ctx.db);
  if (!people) return db::refused(people.error()).error();
  base::json::Array people_json;
  people_json.reserve(people->size());
  for (auto& p : *people) people_json.push_back(base::json::ordered({{"user_no", p.user_no}, {"name", std::move(p.name)}}));
  base::json::Array devices_json;
  // Unlike the people list above, this call returns its list directly, with no error to pass on.
  for (auto& d : access_rights::describe_diagnosis_devices(*ctx.db, ctx.devices))
    devices_json.push_back(base::json::ordered(
        {{"key", std::move(d.key)}, {"name", std::move(d.name)}, {"node", d.node}, {"retired", d.retired}}));
  return base::answer_with_ok(
      true, base::json::ordered({{"people", std::move(people_json)}, {"devices", std::move(devices_json)}}));
}

}  // namespace api
