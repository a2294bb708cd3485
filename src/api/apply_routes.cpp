/*
 * Reads console form posts, checks them, and hands them to the jobs code as apply work for card
 * machines, or stores which machines are apply targets. The strictest path is the device sync:
 * form checks come first, then every listed person goes through check_person_for_sync, and a job
 * is created when all of them pass. The other apply handlers validate the form, start a job and
 * build the message from its counts. Their audit rows are written after the job or the target
 * change is in place, and the audit result is discarded, so a failed audit write does not alter
 * the answer. The handlers share no state here beyond the request context and its database.
 */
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
#include "jobs/item_recheck.h"
#include "jobs/selection_jobs.h"
#include "jobs/sync_jobs.h"
#include "devices/device_register.h"
#include "devices/positions.h"
#include "people/device_user_record.h"
#include "people/people_texts.h"

namespace api {
namespace {

namespace json = base::json;

constexpr std::string_view kBadItemText = "套用項目無效";
constexpr std::string_view kRangeNumbersText = "用戶範圍請填數字";
constexpr std::string_view kRangeOrderText = "用戶範圍「從」不能大於「到」";
constexpr std::string_view kPurgeRangeText = "要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填";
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
// Upper limit on one request's user list, applied by the sync, person and device handlers. The
// count is taken on the list as read, so in apply_person_access repeats still count: 5001 copies
// of one number are refused although they would shrink to a single person.
constexpr std::size_t kMaxPeople = 5000;

constexpr std::string_view kSyncDeviceNotActiveText = "卡機不在目前使用中的設備清單，未建立工作";
constexpr std::string_view kSyncBadPeopleText = "人員清單無效";
constexpr std::string_view kSyncNoTokensText = "缺少同步預覽憑證；請重新預覽，未建立工作";
constexpr std::string_view kSyncBadTokensText = "同步預覽憑證格式無效；未建立工作";
constexpr std::string_view kSyncRepeatedTokenText = "同步預覽憑證有人員重複；未建立工作";
constexpr std::string_view kSyncTokensMismatchText = "同步預覽憑證與人員清單不符；請重新預覽，未建立工作";
constexpr std::string_view kSyncDeviceRetiredText = "卡機已停用或已移除，未建立工作";
// This text and the next belong to the per-person checks and go out as not_found. The similar
// texts that end in 未建立工作 belong to the handler's own checks before the loop and go out as
// invalid_input.
constexpr std::string_view kSyncDeviceNotInUseText = "卡機不在目前使用中的設備清單";
constexpr std::string_view kSyncDeviceGoneText = "卡機已停用或已移除";
constexpr const char* kSyncOpenItemTemplate = "人員 #{} 在此卡機已有未完成工作；請先查看工作狀態，未建立重複工作";
constexpr const char* kSyncPreviewStaleTemplate = "人員 #{} 的預覽已失效；請重新預覽，未建立工作";
constexpr const char* kSyncNoTokenTemplate = "人員 #{} 缺少預覽憑證；未建立工作";
constexpr const char* kSyncChangedTemplate = "人員 #{} 的設定在預覽後已變更；請重新預覽，未建立工作";
constexpr const char* kSyncLimitTemplate = "人員 #{}：{}";
constexpr const char* kSyncNotTargetTemplate = "人員 #{} 未設定此卡機為目標；未建立工作";
constexpr const char* kSyncNoPlanTemplate = "人員 #{} 的設定無法建立同步計畫；未建立工作";
constexpr const char* kSyncReadFailedTemplate = "人員 #{} 卡機讀回失敗；未建立工作";
constexpr const char* kSyncNoRecordTemplate = "人員 #{} 卡機讀回筆數為 0；未建立工作";
constexpr const char* kSyncNameFailedTemplate = "人員 #{} 姓名／別名讀回失敗；未建立工作";
constexpr const char* kSyncAlreadyEqualTemplate = "人員 #{} 的卡機資料已與設定相符；請重新預覽，未建立工作";
constexpr const char* kSyncLabelTemplate = "指定卡機同步 {}";
constexpr const char* kSyncCreatedTemplate = "已建立只針對此卡機的同步工作 #{}";
// A preview token has exactly this many hexadecimal digits, so "7:0123456789abcdef" is a
// well-formed piece for position 7.
constexpr std::size_t kTokenDigits = 16;

// Maps the form word to what the run writes. The match is exact, without trimming or case folding,
// so "People" or " people" gives nullopt and the caller refuses the item.
std::optional<jobs::ApplySelection> selection_of(std::string_view item) {
  jobs::ApplySelection s;
  if (item == "all") return jobs::ApplySelection::all();
  // Each single word sets one flag on a default selection, so one request names either one kind or
  // everything through "all".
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
  // The result has two layers: the outer one fails on unreadable text, the inner one is empty for
  // an open end. "12" gives 12, blanks give an open end, and "abc" gives the refusal text.
  const std::string_view text = base::trim_ascii(http::query_value(form, name));
  if (text.empty()) return std::optional<std::uint32_t>{};
  auto n = base::parse_u32(text);
  if (!n) return std::unexpected(kRangeNumbersText);
  return std::optional<std::uint32_t>{*n};
}

// Trimmed pieces, empty ones skipped; with `strict` one piece that does not read refuses the list.
std::optional<std::vector<std::uint32_t>> user_list(std::string_view text, bool strict) {
  // Keeps the order and the repeats of the input; callers that need distinct numbers must remove
  // them. An empty list is a valid result here and is refused by the callers.
  std::vector<std::uint32_t> out;
  for (std::string_view piece : base::split(text, ',')) {
    piece = base::trim_ascii(piece);
    if (piece.empty()) continue;
    auto n = base::parse_u32(piece);
    if (!n) {
      // For "1,x,3" a strict read gives nullopt, while a lenient read gives 1 and 3. A lenient
      // read therefore has a value in every case, which apply_device_access relies on when it
      // dereferences the result directly.
      if (strict) return std::nullopt;
      continue;
    }
    out.push_back(*n);
  }
  return out;
}

// Checks only the form of the token. Whether it matches the person's current settings is decided
// later, against the plan's fingerprint.
bool is_token(std::string_view t) {
  return t.size() == kTokenDigits && std::ranges::all_of(t, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// "<position>:<token>" pieces; the refusal text of a malformed piece or a repeated position.
std::expected<jobs::PreviewTokens, std::string_view> preview_tokens_of(std::string_view text) {
  jobs::PreviewTokens tokens;
  // Unlike user_list, pieces are neither trimmed nor skipped when empty. An empty piece has no
  // colon and refuses the whole field, and a blank after the colon makes the token 17 characters
  // long, which is_token rejects.
  for (std::string_view piece : base::split(text, ',')) {
    // The split is at the first colon; a second one would land in the token and fail the digit
    // check.
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return std::unexpected(kSyncBadTokensText);
    auto user_no = base::parse_u32(piece.substr(0, colon));
    const std::string_view token = piece.substr(colon + 1);
    if (!user_no || !is_token(token)) return std::unexpected(kSyncBadTokensText);
    // emplace leaves an existing entry alone and reports false, so a position listed twice is
    // refused even when both tokens are the same. Without this the second token would be dropped
    // silently.
    if (!tokens.emplace(*user_no, std::string(token)).second) return std::unexpected(kSyncRepeatedTokenText);
  }
  return tokens;
}

// The returned pointer refers into plan.entries, so the plan must outlive it and its entries must
// not change meanwhile. Null means the person has no entry for this card machine.
const people::DeviceUserEntry* entry_for(const people::DeviceUserPlan& plan, std::string_view key) {
  for (const auto& e : plan.entries)
    if (devices::format_device_key(e.address, e.node) == key) return &e;
  return nullptr;
}

// Every check of one person before the job, the read-back last; the refusal text.
base::Outcome<void> check_person_for_sync(db::Db& db, const std::vector<devices::ActiveDevice>& active,
                                          const std::string& key, std::uint32_t user_no,
                                          const jobs::PreviewTokens& tokens) {
  // Items in these four states count as unfinished work for this person on this machine. An item
  // in some other state does not block a new job.
  auto open = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM apply_items WHERE user_no=?1 AND device_key=?2 AND state IN "
      "('queued','running','paused','review'))",
      user_no, key);
  if (!open) return db::refused(open.error());
  if (open->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncOpenItemTemplate, user_no));
  auto plan = people::load_device_user_record(db, active, user_no);
  if (!plan) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncPreviewStaleTemplate, user_no));
  // The caller has already matched tokens to users, but the lookup can still miss as far as this
  // function knows, and the iterator must not be dereferenced at end().
  auto token = tokens.find(user_no);
  if (token == tokens.end()) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kSyncNoTokenTemplate, user_no));
  // The token the page sends back must equal the fingerprint of the plan as it stands now. If the
  // person's settings changed after the preview, the two differ and the user has to look at a new
  // preview before anything is queued.
  if (token->second != plan->fingerprint) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncChangedTemplate, user_no));
  // The limit check gets all of the person's planned machines, not just the one being synced,
  // because the target is filled from every entry in the plan.
  devices::PersonWriteTarget target{user_no, {}};
  for (const auto& e : plan->entries)
    target.devices.push_back({e.address, e.node, e.record.pin, e.record.access_mode});
  // The refusal keeps the kind the limit check gave it; only the text is rebuilt, with the
  // person's number in front.
  if (auto limits = devices::check_person_device_limits(db, target); !limits)
    return base::refuse_as(limits.error(), fmt::format(kSyncLimitTemplate, user_no, limits.error().text));
  // The plan holds entries for the machines this person is meant to be on, so no entry for the key
  // means there is nothing to write for this person there.
  if (!entry_for(*plan, key)) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncNotTargetTemplate, user_no));
  if (!devices::find_active_device(active, key)) return base::refuse(base::RefusalKind::not_found, kSyncDeviceNotInUseText);
  auto model = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL", key);
  if (!model) return db::refused(model.error());
  // The outer layer of the result carries a database error and the inner one the row. An empty
  // inner value means no unretired row, so the machine went out of use after the handler's own
  // check, and the double dereference further down needs this test first.
  if (!*model) return base::refuse(base::RefusalKind::not_found, kSyncDeviceGoneText);

  // Built again so that the record compared is the one of this moment.
  auto again = people::load_device_user_record(db, active, user_no);
  if (!again) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncNoPlanTemplate, user_no));
  // The entry has to come from the second plan. It is passed on together with that plan, and a
  // pointer from the first one would pair a record with the wrong plan.
  const people::DeviceUserEntry* entry = entry_for(*again, key);
  if (!entry) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncNotTargetTemplate, user_no));
  // Reads the machine's record and returns the labels of the fields that differ from the plan. A
  // failed read is an error, not an empty list, so an unreachable machine is not mistaken for one
  // that already matches.
  auto labels = jobs::read_person_differences(*again, *entry, **model == "H");
  if (!labels) {
    switch (labels.error()) {
      case jobs::ReadBackFailure::no_record: return base::refuse(base::RefusalKind::unavailable, fmt::format(kSyncNoRecordTemplate, user_no));
      case jobs::ReadBackFailure::name_unread: return base::refuse(base::RefusalKind::unavailable, fmt::format(kSyncNameFailedTemplate, user_no));
      default: return base::refuse(base::RefusalKind::unavailable, fmt::format(kSyncReadFailedTemplate, user_no));
    }
  }
  // No differences means there is nothing left to write, for instance because the machine was
  // brought in line after the preview. That is a conflict with what the user saw, so a new preview
  // is asked for instead of an empty job being made.
  if (labels->empty()) return base::refuse(base::RefusalKind::conflict, fmt::format(kSyncAlreadyEqualTemplate, user_no));
  return {};
}

}  // namespace

// Works from cheap to costly: form fields first, then the device row, then the checks that read
// each person back from the machine. Nothing is queued before the last person has passed.
RouteResult handle_devices_sync(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string key(http::query_value(form, "device"));
  if (!devices::find_active_device(ctx.devices, key)) return base::Refusal{base::RefusalKind::invalid_input, std::string(kSyncDeviceNotActiveText)};
  // find_param tells a missing field from an empty one. Here both end in the same refusal, while
  // for preview_tokens a missing field gets its own text asking for a new preview.
  const std::string* users_field = http::find_param(form, "users");
  auto users = users_field ? user_list(*users_field, true) : std::nullopt;
  if (!users || users->empty() || users->size() > kMaxPeople) return base::Refusal{base::RefusalKind::invalid_input, std::string(kSyncBadPeopleText)};
  const std::string* tokens_field = http::find_param(form, "preview_tokens");
  if (!tokens_field) return base::Refusal{base::RefusalKind::invalid_input, std::string(kSyncNoTokensText)};
  auto tokens = preview_tokens_of(*tokens_field);
  if (!tokens) return base::Refusal{base::RefusalKind::invalid_input, std::string(tokens.error())};
  // Token positions are distinct, so equal counts plus every user found means that both lists name
  // the same people. With users 1,2 and tokens for 1,3 the counts agree, but 2 is not found and
  // the request is refused.
  bool covered = tokens->size() == users->size();
  for (std::uint32_t u : *users) covered = covered && tokens->contains(u);
  if (!covered) return base::Refusal{base::RefusalKind::invalid_input, std::string(kSyncTokensMismatchText)};

  db::Db& db = *ctx.db;
  auto configured = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL)", key);
  // db::refused yields the failed Outcome that check_person_for_sync can return directly. A route
  // result takes the refusal itself, hence the extra error() call here and in the other handlers.
  if (!configured) return db::refused(configured.error()).error();
  if (configured->value_or(0) == 0) return base::Refusal{base::RefusalKind::invalid_input, std::string(kSyncDeviceRetiredText)};
  // The first person who fails ends the request with that person's refusal, so a list of ten with
  // one stale preview creates no job for the other nine.
  for (std::uint32_t user_no : *users)
    if (auto checked = check_person_for_sync(db, ctx.devices, key, user_no, *tokens); !checked)
      return checked.error();

  // Pairs every person with this one device key and goes along with the job, so the job carries
  // the single machine it was asked for and not the person's other machines.
  jobs::PersonDevicePairs allowed;
  for (std::uint32_t u : *users) allowed.emplace(u, key);
  // The job function repeats the open-item check inside its own immediate transaction, so two
  // requests racing for one person still make one job.
  auto job = jobs::create_person_sync_job(
      db, {fmt::format(kSyncLabelTemplate, key), ctx.actor(), *users, std::move(allowed), std::move(*tokens)});
  if (!job) return job.error();
  return base::answer_with_ok(true, json::ordered({{"id", *job}, {"msg", fmt::format(kSyncCreatedTemplate, *job)}}));
}

// Starts a run of one kind, or of all kinds, on the target machines, optionally limited to a range
// of user positions.
RouteResult apply_run_api(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* item = http::find_param(form, "item");
  auto selection = item ? selection_of(*item) : std::nullopt;
  if (!selection) return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadItemText)};
  auto from = range_end(form, "pos_from");
  if (!from) return base::Refusal{base::RefusalKind::invalid_input, std::string(from.error())};
  auto to = range_end(form, "pos_to");
  if (!to) return base::Refusal{base::RefusalKind::invalid_input, std::string(to.error())};
  // The order matters only when both ends are given. From 20 to 10 is refused, 10 to 10 is a range
  // of one, and a single end leaves the other side open.
  if (*from && *to && **to < **from) return base::Refusal{base::RefusalKind::invalid_input, std::string(kRangeOrderText)};
  const bool purge = http::query_value(form, "purge") == "1";
  // A purge deletes users on the machine that the software does not know, so an open range is not
  // accepted for it. With only "from" filled in, the run works without purge and is refused with
  // it.
  if (purge && (!*from || !*to)) return base::Refusal{base::RefusalKind::invalid_input, std::string(kPurgeRangeText)};
  auto job = jobs::start_target_apply_job(*ctx.db, {ctx.actor(), *selection, {*from, *to, purge}, std::nullopt});
  if (!job) return job.error();
  // One text serves both the audit row and the answer, so the log shows the same counts the user
  // saw.
  const std::string msg = jobs::apply_counts_text(job->queued, job->offline, job->nothing);
  (void)auth::write_audit(*ctx.db, ctx.actor(), kRunAction, std::to_string(job->id), auth::AuditOutcome::detail(msg));
  return base::answer_with_ok(true, json::ordered({{"job", job->id}, {"msg", msg}}));
}

RouteResult apply_person_access(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string* field = http::find_param(form, "users");
  // The fallback depends on the field being missing. A `users` field that is present but empty is
  // refused below and does not fall back to `user_no`.
  if (!field) field = http::find_param(form, "user_no");
  auto users = field ? user_list(*field, true) : std::nullopt;
  if (!users || users->empty() || users->size() > kMaxPeople) return base::Refusal{base::RefusalKind::invalid_input, std::string(people::kBadUserNoText)};
  // unique drops only neighbouring repeats, so the sort has to come first: "7,3,7" becomes 3,7 and
  // is audited as two people.
  std::sort(users->begin(), users->end());
  users->erase(std::unique(users->begin(), users->end()), users->end());
  // Has to be built before the list is moved into the job request. One person is audited by
  // number, several by their count.
  const std::string target =
      users->size() == 1 ? std::to_string(users->front()) : fmt::format(kPeopleTargetTemplate, users->size());
  auto job = jobs::start_target_apply_job(*ctx.db, {ctx.actor(), {}, {}, std::move(*users)});
  if (!job) return job.error();
  const std::string msg = jobs::apply_counts_text(job->queued, job->offline, job->nothing);
  (void)auth::write_audit(*ctx.db, ctx.actor(), kPersonAction, target, auth::AuditOutcome::detail(msg));
  return job_created_json(*job, msg);
}

RouteResult apply_device_access(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  const std::string device(http::query_value(form, "device"));
  const bool all = http::query_value(form, "all") == "1";
  std::vector<std::uint32_t> users;
  // With `all` set, the people come from the database and the `users` field is not read. The join
  // leaves out access rows that have no matching row in users.
  if (all) {
    auto rows = ctx.db->query_rows(
        "SELECT a.user_no FROM user_access a JOIN users u ON u.user_no=a.user_no ORDER BY a.user_no");
    if (!rows) return db::refused(rows.error()).error();
    for (const auto& r : *rows) users.push_back(static_cast<std::uint32_t>(r[0].i));
  } else {
    users = *user_list(http::query_value(form, "users"), false);
  }
  // Also covers `all` when the query finds nobody or more people than the limit.
  if (device.empty() || users.empty() || users.size() > kMaxPeople)
    return base::Refusal{base::RefusalKind::invalid_input, std::string(kBadDeviceOrPeopleText)};
  // The wording for `all` wins even when only one person was found. The label is built here
  // because the list is moved into the job on the next statement.
  const std::string label = all               ? fmt::format(kRecheckLabel, users.size())
                            : users.size() == 1 ? fmt::format(kOnePersonDeviceLabel, users.front())
                                                : fmt::format(kPeopleDeviceLabel, users.size());
  auto job = jobs::create_people_apply_job(*ctx.db, {ctx.actor(), device, std::move(users), label});
  if (!job) return job.error();
  (void)auth::write_audit(*ctx.db, ctx.actor(), kDeviceAction, device, auth::AuditOutcome::detail(label));
  // Offline is tested first, so a job that has both offline and queued items tells the user to
  // sync again later. When both counts are zero nothing new was queued, and the text says that the
  // work is already under way.
  const std::string_view msg = job->offline > 0 ? kDeviceOfflineText : job->queued > 0 ? kDeviceQueuedText
                                                                                       : kDeviceRepeatText;
  return job_created_json(*job, msg);
}

// Replaces the whole set of targets with the posted keys; machines that are not listed stop being
// targets.
RouteResult handle_apply_targets_save(const HttpRequest& req, RequestContext& ctx) {
  const http::ParamMap form = http::parse_query(req.body_text);
  std::vector<std::string> keys;
  for (std::string_view piece : base::split(http::query_value(form, "keys"), ',')) {
    piece = base::trim_ascii(piece);
    if (!piece.empty()) keys.emplace_back(piece);
  }
  db::Db& db = *ctx.db;
  // Checking the keys, clearing the flags and setting the new ones form one transaction. Every
  // early return leaves before the commit, so an unknown key does not leave the old choice half
  // replaced.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error()).error();
  for (const auto& key : keys) {
    auto exists = db.query_int("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1)", key);
    if (!exists) return db::refused(exists.error()).error();
    if (exists->value_or(0) == 0) return base::Refusal{base::RefusalKind::not_found, fmt::format(kNoDeviceTemplate, key)};
  }
  // Clears every row before the listed ones are set. With an empty `keys` field the loops do
  // nothing, and the result is that no machine is a target.
  if (auto r = db.run("UPDATE configured_devices SET apply_target=0"); !r)
    return db::refused(r.error()).error();
  for (const auto& key : keys)
    if (auto r = db.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key); !r)
      return db::refused(r.error()).error();
  if (auto c = tx->commit(); !c) return db::refused(c.error()).error();
  // Repeated keys are harmless to the updates but would inflate the count, so distinct keys are
  // counted: "A,B,A" reports 2.
  const std::size_t n = std::set<std::string>(keys.begin(), keys.end()).size();
  (void)auth::write_audit(db, ctx.actor(), kTargetsAction, "",
                          auth::AuditOutcome::detail(fmt::format(kTargetsOutcomeTemplate, n)));
  return base::answer_with_ok(true, json::ordered({{"targets", n}, {"msg", fmt::format(kTargetsSavedTemplate, n)}}));
}

}  // namespace api
