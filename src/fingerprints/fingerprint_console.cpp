#include "fingerprints/fingerprint_console.h"

#include <algorithm>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "fingerprints/fingerprint_jobs.h"
#include "protocol/persons.h"

namespace fingerprints {
namespace {

namespace json = base::json;

constexpr auto kCaptureBusy = "位置 #{} 有尚未完成的指紋批次；請先處理既有工作";
constexpr auto kCaptureCreated = "已建立來源讀取與保存工作：{} 位人員";
constexpr auto kSourceStillCapturing = "位置 #{} 的來源範本仍在讀取；請等讀取保存完成後再派送";
constexpr const char* kNothingToDispatch = "沒有可派送項目；請先保存範本並確認人員卡號";
constexpr const char* kBatchCreated = "批次已建立並開始";
constexpr const char* kSkipNoCard = "人員沒有有效卡號，未派送";
constexpr const char* kSkipVaultEmpty = "保存的指紋範本為空";
constexpr const char* kCancelledText = "已取消，未傳送";
constexpr auto kCancelDone = "已取消 {} 筆尚未送出的項目";
constexpr const char* kReconcileText = "正在讀回確認；不會盲目重送";
constexpr const char* kNothingToReconcile = "沒有需要重新讀回的項目";
constexpr auto kReconcileDone = "已排入 {} 筆讀回確認；核對為空的目標才會安全重試";
constexpr const char* kBadUserNo = "用戶位置無效";
constexpr const char* kVaultBusy = "此人員有未完成批次，完成或取消後才能刪除保存範本";
constexpr const char* kVaultMissing = "找不到保存的範本";
constexpr auto kVaultDeleted = "已刪除位置 #{} 的保存範本";
constexpr const char* kBadSourceUser = "來源位置無效";
constexpr const char* kBadTargetUser = "目標位置無效";
constexpr const char* kSourceInactive = "來源卡機不在使用中設備清單";
constexpr const char* kTargetInactive = "目標卡機不在使用中設備清單";
constexpr const char* kPositionsDiffer = "來源與目標必須是同一用戶位置；請先同步人員資料";
constexpr const char* kSameDevice = "來源與目標卡機相同；請選另一台相容指紋機";
constexpr const char* kSourceUnreadable = "無法讀取來源人員資料；未複製";
constexpr const char* kTargetUnreadable = "無法讀取目標人員資料；未複製";
constexpr const char* kSourceNoCard = "來源位置尚無有效人員卡號；未複製";
constexpr const char* kTargetCardDiffers = "目標位置的人員資料尚未同步或卡號不符；先同步同一人員資料";
constexpr auto kCopyFailed = "指紋複製未完成：{}";
constexpr const char* kCopied = "已複製並逐位元組讀回核對相符";
constexpr std::uint32_t kMaxPosition = 65535;
constexpr std::int64_t kNewestJobs = 50;
constexpr std::int64_t kMaxItems = 500;

std::unexpected<base::Refusal> refusal(base::RefusalKind kind, std::string_view text) { return base::refuse(kind, text); }

// Another step's refusal, with its kind and text (the answer names no field).
std::unexpected<base::Refusal> passed_on(const base::Refusal& r) { return base::refuse_as(r, r.text); }

base::Document ok_msg(std::string_view msg) { return base::answer_with_ok(true, json::ordered({{"msg", msg}})); }

// Whether the person has an item in an unfinished state, of any job or only of capture jobs.
db::Result<bool> has_unfinished(db::Db& db, std::uint32_t user_no, bool capture_only) {
  auto n = db.query_int(fmt::format("SELECT EXISTS(SELECT 1 FROM fingerprint_job_items i JOIN fingerprint_jobs j ON "
                                    "j.id=i.job_id WHERE i.user_no=?1 AND i.state IN {} AND (?2=0 OR j.mode='capture'))",
                                    kUnfinishedStatesSql),
                        user_no, capture_only);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) != 0;
}

json::Value preflight_members(const Preflight& p) {
  json::Array issues;
  for (const auto& i : p.issues) issues.emplace_back(i);
  return json::ordered({{"people", p.people},
                        {"targets", p.targets},
                        {"operations", p.people * p.targets},
                        {"ready", p.ready},
                        {"skipped", p.skipped},
                        {"issues", std::move(issues)}});
}

// The check inside a created batch's answer, "ok" first as the check's own answer has it.
json::Value preflight_json(const Preflight& p) {
  json::Value check = preflight_members(p);
  check.members.insert(check.members.begin(), {"ok", true});
  return check;
}

// The reason a person's dispatch items are skipped at creation, or none.
db::Result<const char*> dispatch_skip_reason(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows(
      "SELECT COALESCE((SELECT card_tag FROM users WHERE user_no=?1),0),v.card_tag,length(v.template_blob) "
      "FROM (SELECT ?1 AS u) q LEFT JOIN biometric_vault v ON v.user_no=q.u",
      user_no);
  if (!rows) return std::unexpected(rows.error());
  const auto& r = rows->front();
  if (!valid_card(r[0].i)) return kSkipNoCard;
  if (r[1].is_null()) return kNoSourceTemplateText;
  if (r[1].i != r[0].i) return kCardChangedText;
  if (r[2].i == 0) return kSkipVaultEmpty;
  return nullptr;
}

}  // namespace

db::Result<base::Document> list_fingerprint_vault(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT v.user_no,COALESCE(u.name,''),COALESCE(u.card_tag,0)=v.card_tag,v.source_device,v.record_lengths,"
      "v.updated_at FROM biometric_vault v LEFT JOIN users u ON u.user_no=v.user_no ORDER BY COALESCE(u.name,''),v.user_no");
  if (!rows) return std::unexpected(rows.error());
  json::Array list;
  for (const auto& r : *rows) {
    list.push_back(json::ordered({{"user_no", r[0].i},
                                  {"name", r[1].s},
                                  {"card_tag_matches", r[2].i != 0},
                                  {"source", r[3].s},
                                  {"record_lengths", r[4].s},
                                  {"updated_at", r[5].s}}));
  }
  return base::answer_with_ok(true, json::ordered({{"templates", std::move(list)}}));
}

db::Result<std::vector<FingerprintJob>> fingerprint_jobs(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT j.id,j.mode,j.source_device,j.label,j.created_at,count(i.id),"
      "COALESCE(sum(i.state='verified'),0),COALESCE(sum(i.state='skipped'),0),COALESCE(sum(i.state='failed'),0),"
      "COALESCE(sum(i.state='review'),0),COALESCE(sum(i.state='paused'),0),"
      "COALESCE(sum(i.state IN ('queued','running','reconcile_queued')),0) "
      "FROM fingerprint_jobs j LEFT JOIN fingerprint_job_items i ON i.job_id=j.id "
      "WHERE j.id IN (SELECT id FROM fingerprint_jobs ORDER BY id DESC LIMIT ?1) OR EXISTS(SELECT 1 FROM "
      "fingerprint_job_items x WHERE x.job_id=j.id AND x.state NOT IN ('verified','skipped','cancelled')) "
      "GROUP BY j.id ORDER BY j.id DESC",
      kNewestJobs);
  if (!rows) return std::unexpected(rows.error());
  std::vector<FingerprintJob> out;
  for (const auto& r : *rows)
    out.push_back(FingerprintJob{r[0].i, r[1].s, r[2].s, r[3].s, r[4].s, r[5].i, r[6].i, r[7].i, r[8].i, r[9].i,
                                 r[10].i, r[11].i});
  return out;
}

db::Result<base::Document> fingerprint_job_list(db::Db& db) {
  auto jobs = fingerprint_jobs(db);
  if (!jobs) return std::unexpected(jobs.error());
  json::Array list;
  for (const FingerprintJob& j : *jobs) {
    list.push_back(json::ordered({{"id", j.id},
                                  {"mode", j.mode},
                                  {"source", j.source},
                                  {"label", j.label},
                                  {"created_at", j.created_at},
                                  {"total", j.total},
                                  {"success", j.success},
                                  {"skipped", j.skipped},
                                  {"failed", j.failed},
                                  {"review", j.review},
                                  {"paused", j.paused},
                                  {"active", j.active}}));
  }
  return base::answer_with_ok(true, json::ordered({{"jobs", std::move(list)}}));
}

db::Result<bool> fingerprint_job_exists(db::Db& db, std::int64_t job_id) {
  auto n = db.query_int("SELECT id FROM fingerprint_jobs WHERE id=?1", job_id);
  if (!n) return std::unexpected(n.error());
  return n->has_value();
}

db::Result<base::Document> list_fingerprint_job_items(db::Db& db, std::int64_t job_id, std::int64_t offset, std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, kMaxItems);
  offset = std::max<std::int64_t>(offset, 0);
  auto total = db.query_int("SELECT count(*) FROM fingerprint_job_items WHERE job_id=?1", job_id);
  if (!total) return std::unexpected(total.error());
  auto rows = db.query_rows(
      "SELECT i.id,i.user_no,COALESCE(u.name,''),i.target_device,i.state,i.msg,i.updated_at FROM fingerprint_job_items i "
      "LEFT JOIN users u ON u.user_no=i.user_no WHERE i.job_id=?1 ORDER BY i.id LIMIT ?2 OFFSET ?3",
      job_id, limit, offset);
  if (!rows) return std::unexpected(rows.error());
  json::Array list;
  for (const auto& r : *rows) {
    list.push_back(json::ordered({{"id", r[0].i},
                                  {"user_no", r[1].i},
                                  {"name", r[2].s},
                                  {"target", r[3].s},
                                  {"state", r[4].s},
                                  {"msg", r[5].s},
                                  {"updated_at", r[6].s}}));
  }
  return base::answer_with_ok(true, json::ordered({{"total", total->value_or(0)}, {"items", std::move(list)}}));
}

base::Outcome<base::Document> capture_fingerprint(db::Db& db, const std::string& source, const std::vector<std::uint32_t>& people,
                                          std::optional<std::int64_t> actor) {
  if (auto ok = check_people_selection(people); !ok) return passed_on(ok.error());
  if (auto d = resolve_fingerprint_device(db, source); !d) return passed_on(d.error());
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  for (auto p : people) {
    auto busy = has_unfinished(db, p, false);
    if (!busy) return db::refused(busy.error());
    if (*busy) return refusal(base::RefusalKind::conflict, fmt::format(kCaptureBusy, p));
  }
  auto job = create_fingerprint_job(db, {kModeCapture, source, {source}, people, actor});
  if (!job) return passed_on(job.error());
  if (auto a = auth::write_audit(db, actor, "fingerprint_capture", source,
                                 auth::AuditOutcome::detail(fmt::format("job={};people={}", *job, people.size())));
      !a) {
    return db::refused(a.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return base::answer_with_ok(true, json::ordered({{"id", *job}, {"msg", fmt::format(kCaptureCreated, people.size())}}));
}

base::Outcome<base::Document> handle_fingerprint_batch_preflight(db::Db& db, const BatchChoice& choice) {
  auto p = fingerprint_dispatch_preflight(db, choice.people, choice.targets);
  if (!p) return passed_on(p.error());
  return base::answer_with_ok(true, preflight_members(*p));
}

base::Outcome<base::Document> create_fingerprint_batch(db::Db& db, const BatchChoice& choice, std::optional<std::int64_t> actor) {
  const std::vector<std::uint32_t>& people = choice.people;
  const std::vector<std::string>& targets = choice.targets;
  auto preflight = fingerprint_dispatch_preflight(db, people, targets);
  if (!preflight) return passed_on(preflight.error());
  for (const auto& t : targets) {
    if (auto d = resolve_fingerprint_device(db, t); !d) return passed_on(d.error());
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  std::size_t dispatchable = 0;
  std::vector<std::pair<std::uint32_t, const char*>> skips;
  for (auto p : people) {
    auto busy = has_unfinished(db, p, true);
    if (!busy) return db::refused(busy.error());
    if (*busy) return refusal(base::RefusalKind::conflict, fmt::format(kSourceStillCapturing, p));
  }
  for (auto p : people) {
    auto reason = dispatch_skip_reason(db, p);
    if (!reason) return db::refused(reason.error());
    if (*reason) skips.emplace_back(p, *reason);
    else ++dispatchable;
  }
  if (dispatchable == 0) return refusal(base::RefusalKind::conflict, kNothingToDispatch);
  auto job = create_fingerprint_job(db, {kModeCopy, std::string(kVaultSource), targets, people, actor});
  if (!job) return passed_on(job.error());
  for (const auto& [p, reason] : skips) {
    if (auto r = db.run("UPDATE fingerprint_job_items SET state='skipped',msg=?1,updated_at=datetime('now') "
                        "WHERE job_id=?2 AND user_no=?3",
                        reason, *job, p);
        !r) {
      return db::refused(r.error());
    }
  }
  if (auto a = auth::write_audit(
          db, actor, "fingerprint_batch_create", "vault",
          auth::AuditOutcome::detail(fmt::format("job={};people={};targets={}", *job, people.size(), targets.size())));
      !a) {
    return db::refused(a.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return base::answer_with_ok(true, json::ordered({{"id", *job}, {"msg", kBatchCreated}, {"preflight", preflight_json(*preflight)}}));
}

base::Outcome<base::Document> cancel_fingerprint_batch(db::Db& db, std::optional<std::int64_t> id, std::optional<std::int64_t> actor) {
  if (!id) return refusal(base::RefusalKind::invalid_input, kBadJobId);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto n = db.run("UPDATE fingerprint_job_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE job_id=?3 AND "
                  "state IN ('queued','paused')",
                  kCancelled, kCancelledText, *id);
  if (!n) return db::refused(n.error());
  if (auto a = auth::write_audit(db, actor, "fingerprint_batch_cancel", std::to_string(*id),
                                 auth::AuditOutcome::detail(fmt::format("items={}", *n)));
      !a) {
    return db::refused(a.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return ok_msg(fmt::format(kCancelDone, *n));
}

base::Outcome<base::Document> reconcile_fingerprint_batch(db::Db& db, std::optional<std::int64_t> id,
                                                  std::optional<std::int64_t> actor) {
  if (!id) return refusal(base::RefusalKind::invalid_input, kBadJobId);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto n = db.run("UPDATE fingerprint_job_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE job_id=?3 AND "
                  "state IN ('review','failed','skipped','paused')",
                  kReconcileQueued, kReconcileText, *id);
  if (!n) return db::refused(n.error());
  if (*n == 0) return refusal(base::RefusalKind::conflict, kNothingToReconcile);
  if (auto a = auth::write_audit(db, actor, "fingerprint_batch_reconcile", std::to_string(*id),
                                 auth::AuditOutcome::detail(fmt::format("items={}", *n)));
      !a) {
    return db::refused(a.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return base::answer_with_ok(true, json::ordered({{"msg", fmt::format(kReconcileDone, *n)}, {"id", *id}}));
}

base::Outcome<base::Document> delete_vault_template(db::Db& db, std::string_view user_no_text, std::optional<std::int64_t> actor) {
  auto user_no = base::parse_u32(user_no_text);
  if (!user_no) return refusal(base::RefusalKind::invalid_input, kBadUserNo);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto busy = has_unfinished(db, *user_no, false);
  if (!busy) return db::refused(busy.error());
  if (*busy) return refusal(base::RefusalKind::conflict, kVaultBusy);
  auto n = db.run("DELETE FROM biometric_vault WHERE user_no=?1", *user_no);
  if (!n) return db::refused(n.error());
  if (*n == 0) return refusal(base::RefusalKind::not_found, kVaultMissing);
  if (auto a =
          auth::write_audit(db, actor, "fingerprint_vault_delete", std::to_string(*user_no), auth::AuditWord::deleted);
      !a) {
    return db::refused(a.error());
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return ok_msg(fmt::format(kVaultDeleted, *user_no));
}

base::Outcome<base::Document> copy_fingerprint(const std::vector<devices::ActiveDevice>& active, const DirectCopy& form) {
  const auto source_user = form.source_user;
  if (!source_user) return refusal(base::RefusalKind::invalid_input, kBadSourceUser);
  const auto target_user = form.target_user;
  if (!target_user) return refusal(base::RefusalKind::invalid_input, kBadTargetUser);
  auto source = devices::find_active_device(active, form.source_device);
  if (!source) return refusal(base::RefusalKind::not_found, kSourceInactive);
  auto target = devices::find_active_device(active, form.target_device);
  if (!target) return refusal(base::RefusalKind::not_found, kTargetInactive);
  if (*source_user != *target_user) return refusal(base::RefusalKind::invalid_input, kPositionsDiffer);
  if (*source == *target) return refusal(base::RefusalKind::invalid_input, kSameDevice);
  if (*source_user > kMaxPosition) return refusal(base::RefusalKind::invalid_input, kPositionOutOfRange);
  const auto pos = static_cast<std::uint16_t>(*source_user);
  auto src = protocol::read_person_records(source->address, source->node, pos, 1);
  if (!src || src->empty()) return refusal(base::RefusalKind::unavailable, kSourceUnreadable);
  auto dst = protocol::read_person_records(target->address, target->node, pos, 1);
  if (!dst || dst->empty()) return refusal(base::RefusalKind::unavailable, kTargetUnreadable);
  if (!valid_card(src->front().card_tag)) return refusal(base::RefusalKind::conflict, kSourceNoCard);
  if (dst->front().card_tag != src->front().card_tag) return refusal(base::RefusalKind::conflict, kTargetCardDiffers);
  auto copied = protocol::copy_fingerprint_templates(source->address, source->node, pos, target->address, target->node, pos);
  if (!copied) return refusal(base::RefusalKind::unavailable, fmt::format(kCopyFailed, copied.error().message));
  json::Array lengths;
  for (auto l : *copied) lengths.emplace_back(static_cast<unsigned long long>(l));
  return base::answer_with_ok(
      true, json::ordered({{"msg", kCopied}, {"templates", copied->size()}, {"record_lengths", std::move(lengths)}}));
}

}  // namespace fingerprints
