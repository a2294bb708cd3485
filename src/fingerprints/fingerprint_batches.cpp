// Selections, the dispatch preflight and the creation of fingerprint jobs.
#include <set>

#include <fmt/format.h>

#include "devices/device_records.h"
#include "fingerprints/fingerprint_jobs.h"

namespace fingerprints {
namespace {

constexpr const char* kPeopleCount = "請選擇 1～10,000 位人員";
constexpr const char* kPeopleRepeated = "人員清單有重複用戶位置";
constexpr const char* kTargetCount = "請選擇 1～32 台目標卡機";
constexpr const char* kTargetRepeated = "目標卡機清單有重複項目";
constexpr const char* kDeviceInactive = "卡機已停用或不在使用清單";
constexpr auto kDeviceUnreadable = "無法讀取卡機 {} 能力";
constexpr auto kDeviceNotFp9000 = "卡機 {} 不是 Fingerprint 9000";
constexpr const char* kNoValidCard = "人員沒有有效卡號";
constexpr const char* kVaultEmpty = "保存範本是空的";
constexpr auto kIssue = "位置 #{}：{}";
constexpr std::size_t kMaxIssues = 30;
constexpr auto kPairBusy = "位置 #{} 在目標 {} 有未完成工作，請先處理既有批次";
constexpr auto kLabel = "{} · {} 位 × {} 台";
constexpr const char* kCaptureWord = "讀取並保存";
constexpr const char* kDispatchWord = "批次派送";
constexpr const char* kSkippedNoCard = "人員尚無有效卡號，未執行";
constexpr const char* kRestartText = "服務在這筆工作途中重新啟動；請讀回確認後安全重試";

}  // namespace

base::Outcome<void> check_people_selection(const std::vector<std::uint32_t>& people) {
  if (people.empty() || people.size() > kMaxPeople) return base::refuse(base::RefusalKind::invalid_input, kPeopleCount);
  std::set<std::uint32_t> seen;
  for (auto p : people) {
    if (!seen.insert(p).second) return base::refuse(base::RefusalKind::invalid_input, kPeopleRepeated);
  }
  return {};
}

base::Outcome<devices::Endpoint> resolve_fingerprint_device(db::Db& db, std::string_view key) {
  auto active = devices::list_active_devices(db);
  if (!active) return db::refused(active.error());
  auto device = devices::find_active_device(*active, key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kDeviceInactive);
  auto options = protocol::read_basic_device_options(device->address, device->node);
  if (!options) return base::refuse(base::RefusalKind::unavailable, fmt::format(kDeviceUnreadable, key));
  if (options->bio_mode != protocol::kBioFingerprint9000) return base::refuse(base::RefusalKind::conflict, fmt::format(kDeviceNotFp9000, key));
  return *device;
}

base::Outcome<Preflight> fingerprint_dispatch_preflight(db::Db& db, const std::vector<std::uint32_t>& people,
                                                                     const std::vector<std::string>& targets) {
  if (auto ok = check_people_selection(people); !ok) return std::unexpected(ok.error());
  if (targets.empty() || targets.size() > kMaxTargets) return base::refuse(base::RefusalKind::invalid_input, kTargetCount);
  std::set<std::string> seen;
  for (const auto& t : targets) {
    if (!seen.insert(t).second) return base::refuse(base::RefusalKind::invalid_input, kTargetRepeated);
    if (auto d = resolve_fingerprint_device(db, t); !d) return std::unexpected(d.error());
  }
  Preflight out;
  out.people = people.size();
  out.targets = targets.size();
  auto st = db.prepare(
      "SELECT COALESCE(u.card_tag,0),v.card_tag,length(v.template_blob) FROM (SELECT ?1 AS user_no) q "
      "LEFT JOIN users u ON u.user_no=q.user_no LEFT JOIN biometric_vault v ON v.user_no=q.user_no");
  if (!st) return db::refused(st.error());
  for (auto person : people) {
    if (auto r = st->reset(); !r) return db::refused(r.error());
    if (auto b = st->bind_all(person); !b) return db::refused(b.error());
    auto row = st->step();
    if (!row) return db::refused(row.error());
    const char* reason = nullptr;
    if (!valid_card(st->int64(0))) reason = kNoValidCard;
    else if (st->is_null(1)) reason = kNoSourceTemplateText;
    else if (st->int64(1) != st->int64(0)) reason = kCardChangedText;
    else if (st->int64(2) == 0) reason = kVaultEmpty;
    if (!reason) {
      out.ready += targets.size();
      continue;
    }
    out.skipped += targets.size();
    if (out.issues.size() < kMaxIssues) out.issues.push_back(fmt::format(kIssue, person, reason));
  }
  return out;
}

base::Outcome<std::int64_t> create_fingerprint_job(db::Db& db, const JobRequest& request) {
  auto busy = db.query_rows(fmt::format("SELECT user_no,target_device FROM fingerprint_job_items WHERE state IN {}",
                                        kUnfinishedStatesSql));
  if (!busy) return db::refused(busy.error());
  std::set<std::pair<std::int64_t, std::string>> open;
  for (const auto& row : *busy) open.emplace(row[0].i, row[1].s);
  for (const auto& target : request.targets) {
    for (auto person : request.people) {
      if (open.contains({person, target})) return base::refuse(base::RefusalKind::conflict, fmt::format(kPairBusy, person, target));
    }
  }
  const char* word = request.mode == kModeCapture ? kCaptureWord : kDispatchWord;
  const std::string label = fmt::format(kLabel, word, request.people.size(), request.targets.size());
  if (auto r = db.run("INSERT INTO fingerprint_jobs(mode,source_device,label,actor_id) VALUES(?1,?2,?3,?4)", request.mode,
                      request.source_device, label, request.actor);
      !r) {
    return db::refused(r.error());
  }
  const std::int64_t job = db.last_insert_rowid();
  auto insert = db.prepare("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state,msg) VALUES(?1,?2,?3,?4,?5)");
  if (!insert) return db::refused(insert.error());
  for (const auto& target : request.targets) {
    for (auto person : request.people) {
      auto card = person_card_tag(db, person);
      if (!card) return db::refused(card.error());
      const bool ok = *card && valid_card(**card);
      if (auto r = insert->reset(); !r) return db::refused(r.error());
      if (auto b = insert->bind_all(job, person, target, ok ? kQueued : kSkipped, ok ? "" : kSkippedNoCard); !b) {
        return db::refused(b.error());
      }
      if (auto s = insert->step(); !s) return db::refused(s.error());
    }
  }
  return job;
}

db::Result<int> recover_running_items(db::Db& db) {
  return db.run("UPDATE fingerprint_job_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE state=?3", kReview,
                kRestartText, kRunning);
}

db::Result<std::vector<std::string>> endpoints_with_waiting_items(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT DISTINCT CASE WHEN j.mode='capture' THEN j.source_device ELSE i.target_device END "
      "FROM fingerprint_job_items i JOIN fingerprint_jobs j ON j.id=i.job_id WHERE i.state IN ('queued','reconcile_queued')");
  if (!rows) return std::unexpected(rows.error());
  std::set<std::string> endpoints;
  for (const auto& row : *rows) {
    if (auto key = split_device_key(row[0].s)) endpoints.insert(key->address);
  }
  return std::vector<std::string>(endpoints.begin(), endpoints.end());
}

}  // namespace fingerprints
