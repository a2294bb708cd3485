// The fingerprint job supervisor, the worker of one endpoint, and the steps it runs: capture into
// the vault, dispatch of saved templates, and the read-back check of a reconcile.
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "fingerprints/fingerprint_jobs.h"

namespace fingerprints {
namespace {

using base::IoErrorKind;

constexpr auto kSupervisorPause = std::chrono::milliseconds(500);
constexpr auto kRecoveryFailedLine = "指紋批次恢復失敗：{}\n";
constexpr auto kWorkerStartFailedLine = "指紋工作執行緒無法啟動（{}）：{}\n";

constexpr const char* kSourceKeyBad = "來源設備編號格式無效";
constexpr const char* kPersonNoCard = "系統人員尚無有效卡號";
constexpr const char* kSourceCardDiffers = "來源卡機卡號與系統資料不符；未讀取保存";
constexpr const char* kSourceEmpty = "來源卡機沒有指紋範本";
constexpr auto kCaptured = "已保存 {} 枚原廠範本";

constexpr const char* kPersonMissing = "系統人員不存在";
constexpr const char* kPersonNoCardDispatch = "系統人員沒有有效卡號";
constexpr const char* kVaultCardDiffers = "目前人員卡號與保存範本不符；請重新讀取來源範本";
constexpr const char* kTargetKeyBad = "目標設備編號格式無效";
constexpr const char* kTargetCardDiffers = "目標卡機人員卡號不符；請先同步人員資料";
constexpr auto kDispatched = "已派送並讀回核對相符（{} 枚）";
constexpr auto kNotSent = "未派送：{}";
constexpr auto kUnproven = "結果需讀回確認；未自動重送：{}";

constexpr const char* kReconcileEqual = "讀回確認：目標與保存範本相符，未重寫";
constexpr const char* kReconcileEmpty = "讀回確認目標為空；已安全排入重試";
constexpr const char* kReconcileOther = "目標有範本但內容不符；為避免覆寫，請人工處理";

constexpr auto kCaptureFailed = "{}；可安全重新讀取";
constexpr auto kCopyFailed = "{}；請先讀回確認，不會自動重送";

void error_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

base::Outcome<void> set_state(db::Db& db, std::int64_t id, std::string_view state, std::string_view msg) {
  if (auto r = set_job_item_state(db, id, state, msg); !r) return db::refused(r.error());
  return {};
}

// The saved templates of the person, checked as they must be before they are sent.
base::Outcome<protocol::FingerprintTemplates> saved_record(VaultRow& row, std::uint32_t user_no) {
  auto checked =
      protocol::validate_stored_templates(user_no, std::move(row.record_lengths), std::move(row.template_blob.get()));
  if (!checked) return base::refuse(base::RefusalKind::storage, checked.error());
  return std::move(*checked);
}

base::Outcome<void> dispatch_step(db::Db& db, const JobItem& item) {
  auto card = person_card_tag(db, item.user_no);
  if (!card) return db::refused(card.error());
  if (!*card) return base::refuse(base::RefusalKind::not_found, kPersonMissing);
  if (!valid_card(**card)) return set_state(db, item.id, kSkipped, kPersonNoCardDispatch);
  auto vault = load_vault_templates(db, item.user_no);
  if (!vault) return std::unexpected(vault.error());
  if (vault->card_tag != **card) return set_state(db, item.id, kSkipped, kVaultCardDiffers);
  auto target = split_device_key(item.target_device);
  if (!target) return base::refuse(base::RefusalKind::storage, kTargetKeyBad);
  auto held = read_device_card_at(target->address, target->node, item.user_no);
  if (!held) return base::refuse(base::RefusalKind::unavailable, held.error().message);
  if (static_cast<std::int64_t>(*held) != **card) return set_state(db, item.id, kSkipped, kTargetCardDiffers);
  auto record = saved_record(*vault, item.user_no);
  if (!record) return std::unexpected(record.error());
  auto written = protocol::write_fingerprint_templates(target->address, target->node, item.user_no, *record);
  protocol::drop_fingerprint_template(*record);
  if (written) return set_state(db, item.id, kVerified, fmt::format(kDispatched, written->size()));
  const auto kind = written.error().kind;
  if (kind == IoErrorKind::AlreadyExists || kind == IoErrorKind::InvalidInput || kind == IoErrorKind::Unsupported) {
    return set_state(db, item.id, kSkipped, fmt::format(kNotSent, written.error().message));
  }
  return set_state(db, item.id, kReview, fmt::format(kUnproven, written.error().message));
}

base::Outcome<void> reconcile_step(db::Db& db, const JobItem& item) {
  auto target = split_device_key(item.target_device);
  if (!target) return base::refuse(base::RefusalKind::storage, kTargetKeyBad);
  auto vault = load_vault_templates(db, item.user_no);
  if (!vault) return std::unexpected(vault.error());
  auto saved = saved_record(*vault, item.user_no);
  if (!saved) return std::unexpected(saved.error());
  auto read = protocol::read_fingerprint_templates(target->address, target->node, item.user_no);
  if (!read) return base::refuse(base::RefusalKind::unavailable, read.error().message);
  const bool empty = read->template_blob.get().empty();
  const bool equal = read->template_blob.get() == saved->template_blob.get();
  protocol::drop_fingerprint_template(*read);
  protocol::drop_fingerprint_template(*saved);
  if (equal && !empty) return set_state(db, item.id, kVerified, kReconcileEqual);
  if (empty) return set_state(db, item.id, kQueued, kReconcileEmpty);
  return set_state(db, item.id, kFailed, kReconcileOther);
}

// The oldest waiting item of the endpoint. The device key must begin with the endpoint and "@"
// exactly: LIKE would read "_" and "%" in an endpoint as wildcards and ignore letter case.
db::Result<std::optional<JobItem>> next_item(db::Db& db, const std::string& endpoint) {
  auto rows = db.query_rows(
      "SELECT i.id,i.job_id,i.user_no,j.mode,j.source_device,i.target_device,i.state,j.actor_id "
      "FROM fingerprint_job_items i JOIN fingerprint_jobs j ON j.id=i.job_id "
      "WHERE i.state IN ('queued','reconcile_queued') AND (substr(i.target_device,1,length(?1)+1)=?1||'@' "
      "OR substr(j.source_device,1,length(?1)+1)=?1||'@') ORDER BY i.id LIMIT 1",
      endpoint);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<JobItem>{};
  const auto& r = rows->front();
  JobItem item{r[0].i, r[1].i, static_cast<std::uint32_t>(r[2].i), r[3].s, r[4].s, r[5].s, r[6].s, std::nullopt};
  if (!r[7].is_null()) item.actor = r[7].i;
  return std::optional<JobItem>{std::move(item)};
}

base::Outcome<void> run_item(db::Db& db, const JobItem& item) {
  if (item.state == kReconcileQueued) {
    auto mode = db.query_rows("SELECT mode FROM fingerprint_jobs WHERE id=?1", item.job_id);
    if (!mode) return db::refused(mode.error());
    if (!mode->empty() && mode->front()[0].s == kModeCapture) {
      // A capture that comes back through a reconcile is saved without an actor.
      return run_capture_item(db, item.id, item.source_device, item.user_no, std::nullopt);
    }
    return reconcile_step(db, item);
  }
  if (item.mode == kModeCapture) return run_capture_item(db, item.id, item.source_device, item.user_no, item.actor);
  return dispatch_step(db, item);
}

}  // namespace

base::Outcome<void> run_capture_item(db::Db& db, std::int64_t item_id, std::string_view source_key, std::uint32_t user_no,
                      std::optional<std::int64_t> actor) {
  auto source = split_device_key(source_key);
  if (!source) return base::refuse(base::RefusalKind::storage, kSourceKeyBad);
  auto card = person_card_tag(db, user_no);
  if (!card) return db::refused(card.error());
  if (!*card || !valid_card(**card)) return base::refuse(base::RefusalKind::conflict, kPersonNoCard);
  auto held = read_device_card_at(source->address, source->node, user_no);
  if (!held) return base::refuse(base::RefusalKind::unavailable, held.error().message);
  if (static_cast<std::int64_t>(*held) != **card) return set_state(db, item_id, kSkipped, kSourceCardDiffers);
  auto read = protocol::read_fingerprint_templates(source->address, source->node, user_no);
  if (!read) return base::refuse(base::RefusalKind::unavailable, read.error().message);
  if (read->empty()) return set_state(db, item_id, kSkipped, kSourceEmpty);
  std::string lengths;
  for (auto l : read->record_lengths) lengths += (lengths.empty() ? "" : ",") + std::to_string(l);
  const auto& blob = read->template_blob.get();
  std::string bytes(blob.begin(), blob.end());
  auto stored = db.run(
      "INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths,updated_at,actor_id) "
      "VALUES(?1,?2,?3,?4,?5,datetime('now'),?6) ON CONFLICT(user_no) DO UPDATE SET card_tag=excluded.card_tag,"
      "source_device=excluded.source_device,template_blob=excluded.template_blob,record_lengths=excluded.record_lengths,"
      "updated_at=excluded.updated_at,actor_id=excluded.actor_id",
      user_no, **card, source_key, db::Value::blob(bytes), lengths, actor);
  protocol::wipe_text(bytes);
  const std::size_t count = read->record_lengths.size();
  protocol::drop_fingerprint_template(*read);
  if (!stored) return db::refused(stored.error());
  return set_state(db, item_id, kVerified, fmt::format(kCaptured, count));
}

void fingerprint_job_worker(db::Connect connect, std::string endpoint, workers::RunningSet& running) {
  if (auto db = connect()) {
    for (;;) {
      auto item = next_item(*db, endpoint);
      if (!item || !*item) break;
      const JobItem& it = **item;
      auto claimed = db->run("UPDATE fingerprint_job_items SET state='running',updated_at=datetime('now') WHERE id=?1 AND state=?2",
                             it.id, it.state);
      if (!claimed) break;
      if (*claimed == 0) continue;  // taken or changed by someone else first
      auto done = run_item(*db, it);
      if (!done) {
        const bool capture = it.mode == kModeCapture;
        const std::string msg = capture ? fmt::format(kCaptureFailed, done.error().text)
                                        : fmt::format(kCopyFailed, done.error().text);
        // When even this fails the item stays running, and the next start puts it into review.
        (void)set_job_item_state(*db, it.id, capture ? kFailed : kReview, msg);
      }
    }
  }
  running.remove(endpoint);
}

void supervise_fingerprint_jobs_once(const db::Connect& connect, workers::RunningSet& running,
                                     const std::function<void(const std::string& endpoint)>& start_worker) {
  auto db = connect();
  if (!db) return;
  auto endpoints = endpoints_with_waiting_items(*db);
  if (!endpoints) return;
  for (const auto& endpoint : *endpoints) {
    if (running.insert(endpoint)) start_worker(endpoint);
  }
}

void fingerprint_job_supervisor(db::Connect connect) {
  if (auto db = connect()) {
    if (auto r = recover_running_items(*db); !r) error_line(fmt::format(kRecoveryFailedLine, r.error().display()));
  } else {
    error_line(fmt::format(kRecoveryFailedLine, db.error().display()));
  }
  // Shared with every worker it starts, so it outlives them all.
  auto running = std::make_shared<workers::RunningSet>();
  auto start = [&connect, running](const std::string& endpoint) {
    try {
      std::thread([connect, endpoint, running] { fingerprint_job_worker(connect, endpoint, *running); }).detach();
    } catch (const std::system_error& e) {
      running->remove(endpoint);
      error_line(fmt::format(kWorkerStartFailedLine, endpoint, e.what()));
    }
  };
  for (;;) {
    supervise_fingerprint_jobs_once(connect, *running, start);
    std::this_thread::sleep_for(kSupervisorPause);
  }
}

}  // namespace fingerprints
