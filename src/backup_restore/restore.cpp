#include "backup_restore/restore.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "auth/audit.h"
#include "auth/held_writes.h"
#include "backup_restore/backup_catalogue.h"
#include "backup_restore/collection_hold.h"
#include "backup_restore/event_carry.h"
#include "backup_restore/restore_mark.h"
#include "base/strings.h"
#include "db/damaged_file.h"
#include "event/work_gate.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/file_writes.h"

namespace backup_restore {
namespace {

namespace fs = std::filesystem;

constexpr auto kWorkUnfinished =
    "還原已取消：仍有卡機工作未完成（事件移除 {}、人員套用 {}、指紋工作 {}）。請先核對或完成工作。";
constexpr const char* kCountRemovals = "SELECT COUNT(*) FROM queue_advances WHERE state NOT IN ('confirmed','abandoned')";
constexpr const char* kCountApplies =
    "SELECT COUNT(*) FROM apply_items WHERE state NOT IN ('verified','failed','skipped','cancelled','resolved')";
constexpr const char* kCountFingerprints =
    "SELECT COUNT(*) FROM fingerprint_job_items WHERE state NOT IN ('verified','failed','skipped','cancelled')";
constexpr const char* kReadCatalogue =
    "SELECT label,kind,created_at,path,sha256,size_bytes FROM migration_backups ORDER BY id";
constexpr const char* kMergeRow =
    "INSERT INTO migration_backups(label,kind,path,sha256,size_bytes,created_at)\n"
    "SELECT ?1,?2,?3,?4,?5,?6 WHERE NOT EXISTS (SELECT 1 FROM migration_backups WHERE path=?3)";
constexpr const char* kStoreHold =
    "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1') ON CONFLICT(key) DO UPDATE SET value='1'";
constexpr const char* kStoreRestoreReason =
    "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold_reason','restore') "
    "ON CONFLICT(key) DO UPDATE SET value='restore'";

constexpr auto kIntegrityFailed = "還原後完整性檢查失敗：{}";
constexpr const char* kRestoreBusy = "系統已有更新或維護作業，請完成後再還原";
constexpr const char* kResetBusy = "系統已有更新或維護作業，請完成後再清空";
constexpr const char* kGuardLabel = "完整還原前自動保護點";
constexpr auto kGuardLabelCompany = "完整還原前自動保護點（{}）";
constexpr auto kHoldNotStored = "資料已還原，但無法保存收取暫停旗標；收取仍維持暫停：{}";
constexpr auto kReasonNotStored = "資料已還原，但無法保存收取暫停原因；收取仍維持暫停：{}";
constexpr auto kSourceLabel = "{}（已還原來源）";
constexpr const char* kMarkNotWritten = "還原已取消：無法在資料庫旁寫入還原進行中的標記，資料未變更。";
constexpr auto kAuditFailed = "資料已還原，但寫入操作紀錄失敗：{}";
constexpr auto kRestoredCatalogueNotKept = "資料已還原，但還原點清單保存失敗：{}";
constexpr const char* kAuditRestore = "database_restore";
constexpr const char* kAuditReset = "database_reset";
constexpr const char* kUnnamedSite = "（未命名）";
constexpr auto kRestored =
    "已還原「{}」。系統還原前的資料已自動保存在本機安全還原點。事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」。";
// A failure whose text is the database's or the system's own English is said in our words first;
// the console shows its reading of the system text below them.
constexpr auto kRestoreFailed = "還原未完成：{}";
constexpr auto kRestoreWayBack = "還原未完成；系統已自動恢復還原前資料。原因：{}";
constexpr auto kRestoreCritical =
    "嚴重錯誤：還原與自動回復都失敗（{}；回復：{}）。請立即停止系統並保留資料庫與備份檔。";
constexpr auto kResetWord = "請輸入「{}」確認清空";
constexpr const char* kResetDefaultWord = "清空";
constexpr const char* kResetGuardLabel = "清空前自動備份";
constexpr auto kResetGuardLabelCompany = "清空前自動備份（{}）";
constexpr auto kBlankFailed = "無法建立空白資料庫：{}";
constexpr auto kCatalogueNotKept = "資料已清空，但還原點清單保存失敗：{}";
constexpr auto kResetDone =
    "已清空，系統回到剛安裝的狀態。清空前的資料已保存為還原點「{}」，可在「備份與還原」下載或切換回來。請重新建立管理者帳號。";
constexpr auto kResetWayBack = "清空未完成；系統已自動恢復原本資料。原因：{}";
constexpr auto kResetCritical =
    "嚴重錯誤：清空與自動回復都失敗（{}；回復：{}）。請立即停止系統並保留資料庫與備份檔。";
constexpr auto kTargetExists = "還原目標已存在，拒絕覆寫：{}";
constexpr auto kOpenSnapshot = "無法開啟 SQLite 快照：{}";
constexpr auto kOpenForCopy = "無法開啟還原快照：{}";
constexpr auto kCreateTemp = "無法建立私有還原暫存檔：{}";
constexpr auto kCopy = "無法複製還原快照：{}";
constexpr auto kSync = "無法同步還原快照：{}";
constexpr auto kSaveTarget = "無法保存已驗證的還原快照：{}";
constexpr auto kPrepareCopy = "無法在還原的資料庫中補回事件並暫停收取：{}";
constexpr auto kNoReplacedFile = "找不到要被取代的資料庫「{}」，沒有補回任何事件。";
constexpr auto kSnapshotRestored =
    "已寫入還原的資料庫「{}」。啟動後事件收取會暫停：請到「系統 → 備份與還原」確認資料，再按「確認並恢復事件收取」。";
constexpr const char* kInjectedCopyFault = "injected online copy failure";
constexpr const char* kInjectedGuardFault = "injected guard check failure";
constexpr const char* kNoDatabaseFile = "無法取得資料庫檔案位置";
// A damaged live file gives no guard point that proves: it is kept aside as it is, under a name
// that says what it is, and the restore carries what can be read of it from there.
constexpr auto kRestoredFromDamaged =
    "已還原「{}」。原本的資料庫檔案已損壞，無法做成可驗證的還原前保護點，已原樣另存為「{}」。事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」。";
constexpr auto kResetFromDamaged =
    "已清空，系統回到剛安裝的狀態。原本的資料庫檔案已損壞，無法做成可驗證的保護點，已原樣另存為「{}」。請重新建立管理者帳號。";
constexpr auto kDamagedAsideName = "damaged-{}.sqlite";
constexpr const char* kDamagedBack = "還原未完成，原本損壞的檔案已放回";
constexpr const char* kAsideDiffers = "另存的檔案與原本的檔案內容不同";
constexpr auto kAsideFailed = "還原已取消：資料庫檔案已損壞，無法做成保護點，也無法原樣另存：{}";
constexpr auto kNothingCarried = "被取代的資料庫檔案無法讀取，還原點之後收取的事件未能補回：{}";

// A busy database is waited for this long: the way back waits longer, since giving up there
// leaves the database undetermined.
constexpr std::chrono::seconds kCopyBusyLimit{30};
constexpr std::chrono::seconds kWayBackBusyLimit{120};
constexpr int kSideBusyMs = 5000;
// The integrity check reads every page, most of them more than once: mapped, a page costs no
// read call (SQLite keeps the map within its own limit).
constexpr std::int64_t kCheckMapBytes = std::int64_t{1} << 32;

using K = base::RefusalKind;

std::atomic<int> injected_copy_faults{0};
std::atomic<int> injected_guard_faults{0};

std::mutex guard_hook_mutex;
std::function<void(const std::string&)> guard_hook;

// Tests: what happens to a guard between its making and its check.
void after_guard_made(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(guard_hook_mutex);
    hook = guard_hook;
  }
  if (hook) hook(path);
}

// One of the faults a test asked for, taken: true when there was one left.
bool take_fault(std::atomic<int>& faults) {
  for (int left = faults.load(); left > 0;)
    if (faults.compare_exchange_weak(left, left - 1)) return true;
  return false;
}

void remove_quietly(const std::string& path) { (void)platform::host_file_writes().remove_file(path); }

// `may_commit`, when given, decides before the copy commits; a copy it refuses leaves the
// content as it was.
base::Outcome<void> copy_in(db::Db& db, const std::string& source, std::chrono::seconds busy_limit,
                            const std::function<bool()>& may_commit = {}) {
  if (take_fault(injected_copy_faults)) return base::refuse(K::unavailable, kInjectedCopyFault);
  auto s = may_commit ? db.replace_from_file(source, busy_limit, may_commit) : db.replace_from_file(source, busy_limit);
  if (!s) return db::refused(s.error());
  return {};
}

// After a copy the whole content lies in the journal: copied into the file at once, it is read
// from there (a page found through the journal's index costs far more), and the journal's space
// goes back to the disk instead of waiting for whichever writer comes next. A reader that keeps
// the copy from finishing only leaves that work to later.
void fold_journal(db::Db& db) { (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

base::Outcome<void> online_copy(db::Db& db, const std::string& source, std::chrono::seconds busy_limit) {
  if (auto c = copy_in(db, source, busy_limit); !c) return c;
  fold_journal(db);
  return {};
}

// Work on a thread of its own, waited for by `get` or at the end of the scope; done at once on
// this thread when no thread can start.
template <class T>
class Beside {
 public:
  explicit Beside(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::jthread([this] { result_ = work_(); });
    } catch (const std::system_error&) {
      result_ = work_();
    }
  }
  T& get() {
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

 private:
  std::function<T()> work_;
  std::optional<T> result_;
  std::jthread thread_;  // last: joined before what it writes goes
};

// After a replacement, a fresh connection's open brings an older file to the current schema.
base::Outcome<void> upgrade_replaced(db::Db& db, const db::OpenAt& open_at) {
  const auto path = db.main_file_name();
  if (!path || path->empty()) return base::refuse(K::unavailable, kNoDatabaseFile);
  auto fresh = open_at(*path);
  if (!fresh) return db::refused(fresh.error());
  return {};
}

// The copy takes the point's pages as they are: while its file still is the one its proof was
// given on, the restored content is the proven one and an integrity check would only read the
// same pages again; otherwise the restored content is checked itself. The point is read again
// while the journal is folded into the file.
base::Outcome<void> replace_content(db::Db& db, const StampedBackup& point, const db::OpenAt& open_at,
                                    const std::function<bool()>& may_commit) {
  if (auto c = copy_in(db, point.entry.path, kCopyBusyLimit, may_commit); !c) return c;
  Beside<bool> as_proven([&] { return still_as_proven(point); });
  fold_journal(db);
  if (!as_proven.get())
    if (auto i = check_restored_integrity(db); !i) return i;
  // Replaced, and whole: written again; the mark beside it goes once nothing can take it back.
  db::lift_damage(db.main_file_name().value_or(""));
  return upgrade_replaced(db, open_at);
}

// What the content is replaced from and what it is kept as: the guard point made of it, or, when
// no guard that proves can be made of a damaged file, that file kept aside as it is.
struct Kept {
  std::optional<ProvenBackup> guard;
  std::string aside;  // the damaged file's copy, when there is no guard
  const std::string& path() const { return guard ? guard->path : aside; }
};

base::Outcome<void> way_back(db::Db& db, const std::string& guard, const db::OpenAt& open_at) {
  if (auto c = online_copy(db, guard, kWayBackBusyLimit); !c) return c;
  return upgrade_replaced(db, open_at);
}

// The way back to what the content was: from the guard point, or the damaged file kept aside,
// whose pages the copy takes as they are (broken ones too), so the file is marked damaged again.
base::Outcome<void> way_back_to(db::Db& db, const Kept& kept, const db::OpenAt& open_at) {
  if (kept.guard) return way_back(db, kept.guard->path, open_at);
  if (auto c = online_copy(db, kept.aside, kWayBackBusyLimit); !c) return c;
  const std::string live = db.main_file_name().value_or("");
  db::watch_for_damage(live);
  db::note_damaged_file(live, kDamagedBack);
  return {};
}


struct RestoreRun {
  bool hold_write_failed = false;
};

// A catalogued point resolved on a connection of its own, so that it can be proven beside the
// work of the request's connection.
template <class Resolve>
auto resolve_apart(const std::optional<std::string>& file, const Resolve& resolve) -> decltype(resolve(std::declval<db::Db&>())) {
  if (!file || file->empty()) return base::refuse(K::unavailable, kNoDatabaseFile);
  auto own = db::Db::open_raw(*file, db::open_flags_read_only(), kSideBusyMs);
  if (!own) return db::refused(own.error());
  return resolve(*own);
}

// A guard made beside a point that then did not prove goes again, row and file.
void discard_guard(db::Db& db, std::int64_t guard_id) {
  auto rows = db.query_rows("SELECT path FROM migration_backups WHERE id=?1", guard_id);
  (void)db.run("DELETE FROM migration_backups WHERE id=?1", guard_id);
  if (rows && !rows->empty()) remove_quietly(rows->front()[0].s);
}


// The damaged live file copied as it is (its journal beside it) into the backup folder; what it
// holds cannot be proven, so it is no restore point and is not catalogued.
base::Outcome<std::string> keep_damaged_file_aside(db::Db& db, const std::string& live) {
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = make_backup_folder(*folder); !made) return std::unexpected(made.error());
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(platform::wall_now().time_since_epoch()).count();
  const std::string aside = (fs::path(*folder) / fmt::format(kDamagedAsideName, micros)).string();
  auto& files = platform::host_file_writes();
  std::error_code ec;
  const auto failed = [&](const std::string& why) {
    for (const char* s : {"", "-wal"}) remove_quietly(aside + s);
    return base::refuse(K::unavailable, fmt::format(kAsideFailed, why));
  };
  for (const char* suffix : {"", "-wal"}) {
    if (*suffix && (!fs::exists(live + suffix, ec) || fs::file_size(live + suffix, ec) == 0)) continue;
    if (auto copied = files.copy_new_private_file(aside + suffix, live + suffix); !copied)
      return failed(copied.error().fault.text);
    // Nothing proves the copy but its bytes: it must be the file as it is, since the events after
    // the point are read from it once the file itself is replaced.
    auto original = backup_file_digest(live + suffix);
    auto copy = backup_file_digest(aside + suffix);
    if (!original) return failed(original.error().text);
    if (!copy) return failed(copy.error().text);
    if (*original != *copy) return failed(kAsideDiffers);
  }
  return aside;
}

// The guard point of the live content; for a damaged file of which none proves, the file kept aside.
base::Outcome<Kept> keep_live_content(db::Db& db, std::string_view label, const std::string& live) {
  auto guard = create_proven_backup(db, label, kKindRestoreGuard);
  if (guard) return Kept{std::move(*guard), {}};
  if (live.empty() || !db::found_damaged(live)) return std::unexpected(guard.error());
  auto aside = keep_damaged_file_aside(db, live);
  if (!aside) return std::unexpected(aside.error());
  return Kept{std::nullopt, std::move(*aside)};
}

// The collected events the replaced content held and the restored one lacks. A file kept aside
// that does not read at all gives none, and the restore says so; a guard point that proved always
// reads, so a failure there is the restore's.
base::Outcome<std::string> carry_events(db::Db& db, const Kept& kept, CarriedEvents& carried) {
  auto c = carry_collected_events(db, kept.path());
  if (c) {
    carried = *c;
    return carried_events_text(carried);
  }
  if (kept.guard || !base::is(c.error(), kReplacedFileUnreadable)) return std::unexpected(c.error());
  return fmt::format(kNothingCarried, c.error().text);
}

base::Outcome<std::string> restore_steps(db::Db& db, std::int64_t id, std::optional<std::int64_t> actor,
                                                      const db::OpenAt& open_at, RestoreRun& run) {
  if (auto w = card_machine_work_unfinished(db); !w) return std::unexpected(w.error());
  const std::string company = site_name(db);
  const std::string guard_label = company.empty() ? std::string(kGuardLabel) : fmt::format(kGuardLabelCompany, company);
  const auto file = db.main_file_name();
  const std::string live = file.value_or("");
  // Proving the point and making the guard only read the live content, each on a connection of
  // its own, so they run side by side. A point that does not prove refuses the restore as it
  // would have before the guard was made, and the guard goes again.
  Beside<base::Outcome<StampedBackup>> point_check(
      [&] { return resolve_apart(file, [&](db::Db& own) { return resolve_stamped_backup(own, id); }); });
  auto kept = keep_live_content(db, guard_label, live);
  auto& proven_point = point_check.get();
  if (!proven_point) {
    if (kept && kept->guard) discard_guard(db, kept->guard->id);
    if (kept && !kept->guard) {
      remove_quietly(kept->aside);
      remove_quietly(kept->aside + "-wal");
    }
    return std::unexpected(proven_point.error());
  }
  if (!kept) return std::unexpected(kept.error());
  const BackupEntry& point = proven_point->entry;
  if (kept->guard) after_guard_made(kept->guard->path);
  auto catalogue = read_catalogue_rows(db);
  if (!catalogue) return std::unexpected(catalogue.error());

  // Until the closing step, a start finds the mark, carries the events from the file it names and
  // holds collection.
  if (!live.empty() && !mark_restore_under_way(live, kept->path(), point.label))
    return base::refuse(K::unavailable, kMarkNotWritten);
  // The guard is proven while the point is copied in, and the copy commits only once the guard
  // has proven: until then nobody sees it, and a guard that does not prove leaves the content as
  // it was. Its bytes are read again now; the verdict on them is the one its making gave, while
  // they are still the bytes that verdict was given on. A damaged file kept aside proves nothing.
  Beside<base::Outcome<BackupEntry>> guard_check([&]() -> base::Outcome<BackupEntry> {
    if (!kept->guard) return BackupEntry{};
    if (take_fault(injected_guard_faults)) return base::refuse(K::invalid_input, kInjectedGuardFault);
    return resolve_apart(file,
                         [&](db::Db& own) { return resolve_catalogued_backup(own, kept->guard->id, *kept->guard); });
  });
  auto replaced = replace_content(db, *proven_point, open_at, [&] { return guard_check.get().has_value(); });
  auto& guard = guard_check.get();
  if (!guard) return std::unexpected(guard.error());
  CarriedEvents carried;
  base::Outcome<std::string> carry_said;
  if (replaced) {
    carry_said = carry_events(db, *kept, carried);
    if (!carry_said) replaced = std::unexpected(carry_said.error());
  }
  if (!replaced) {
    if (auto back = way_back_to(db, *kept, open_at); !back)
      return base::refuse(K::storage, fmt::format(kRestoreCritical, replaced.error().text, back.error().text));
    return base::refuse_as(replaced.error(), fmt::format(kRestoreWayBack, replaced.error().text));
  }
  db::clear_damage(live);

  if (auto h = db.run(kStoreHold); !h) {
    run.hold_write_failed = true;
    return base::refuse(K::storage, fmt::format(kHoldNotStored, h.error().display()));
  }
  if (auto r = db.run(kStoreRestoreReason); !r) {
    run.hold_write_failed = true;
    return base::refuse(K::storage, fmt::format(kReasonNotStored, r.error().display()));
  }
  event::collection_hold_flag().exchange(true);
  BackupEntry source = point;
  source.label = fmt::format(kSourceLabel, point.label);
  source.kind = std::string(kKindRestoredPoint);
  // The source row stands in for the point's own row (the same file, so the merge below skips
  // that row): it keeps the time the point was made, not the time it was restored.
  const auto own = std::find_if(catalogue->begin(), catalogue->end(),
                                [&](const BackupEntry& row) { return row.path == point.path; });
  if (own != catalogue->end()) source.created_at = own->created_at;
  // From here the restored data and their hold are stored: a failure says so.
  const auto catalogue_not_kept = [](const base::Refusal& e) {
    return base::refuse_as(e, fmt::format(kRestoredCatalogueNotKept, e.text));
  };
  if (auto s = insert_backup_entry(db, source); !s) return catalogue_not_kept(s.error());
  if (kept->guard)
    if (auto g = insert_backup_entry(db, *guard); !g) return catalogue_not_kept(g.error());
  if (auto m = merge_catalogue_rows(db, *catalogue); !m) return catalogue_not_kept(m.error());
  const auto audit_failed = [](const std::string& e) { return base::refuse(K::storage, fmt::format(kAuditFailed, e)); };
  if (auto h = auth::hand_over_held_writes(db); !h) return audit_failed(h.error().display());
  if (auto a = auth::write_audit(db, actor, kAuditRestore, point.label, auth::AuditWord::ok); !a)
    return audit_failed(a.error().display());
  if (auto a = audit_carried_events(db, actor, point.label, carried); !a) return audit_failed(a.error().display());
  if (auto c = store_carried_events(db, carried); !c) return audit_failed(c.error().text);
  const std::string done = kept->guard ? fmt::format(kRestored, point.label)
                                       : fmt::format(kRestoredFromDamaged, point.label, kept->aside);
  return done + *carry_said;
}

base::Outcome<std::string> reset_steps(db::Db& db, std::string_view company, const db::OpenAt& open_at) {
  if (auto w = card_machine_work_unfinished(db); !w) return std::unexpected(w.error());
  const std::string guard_label =
      company.empty() ? std::string(kResetGuardLabel) : fmt::format(kResetGuardLabelCompany, company);
  auto kept = keep_live_content(db, guard_label, db.main_file_name().value_or(""));
  if (!kept) return std::unexpected(kept.error());
  if (kept->guard) {
    after_guard_made(kept->guard->path);
    auto guard = resolve_catalogued_backup(db, kept->guard->id, *kept->guard);
    if (!guard) return std::unexpected(guard.error());
  }
  auto catalogue = read_catalogue_rows(db);
  if (!catalogue) return std::unexpected(catalogue.error());
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());

  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(platform::wall_now().time_since_epoch()).count();
  const std::string blank = (fs::path(*folder) / fmt::format(".fresh-{}.sqlite", micros)).string();
  auto built = [&]() -> base::Outcome<void> {
    {
      auto opened = open_at(blank);
      if (!opened) return base::refuse(K::storage, fmt::format(kBlankFailed, opened.error().display()));
    }
    if (auto f = finalize_snapshot_copy(blank); !f) return f;
    return verify_backup_file(blank);
  }();
  if (!built) {
    for (const char* suffix : {"", "-wal", "-shm"}) remove_quietly(blank + suffix);
    return std::unexpected(built.error());
  }

  auto replaced = online_copy(db, blank, kCopyBusyLimit);
  for (const char* suffix : {"", "-wal", "-shm"}) remove_quietly(blank + suffix);
  if (replaced) replaced = check_restored_integrity(db);
  if (replaced) db::lift_damage(db.main_file_name().value_or(""));
  if (replaced) replaced = upgrade_replaced(db, open_at);
  if (!replaced) {
    if (auto back = way_back_to(db, *kept, open_at); !back)
      return base::refuse(K::storage, fmt::format(kResetCritical, replaced.error().text, back.error().text));
    return base::refuse_as(replaced.error(), fmt::format(kResetWayBack, replaced.error().text));
  }
  db::clear_damage(db.main_file_name().value_or(""));
  if (auto m = merge_catalogue_rows(db, *catalogue); !m)
    return base::refuse_as(m.error(), fmt::format(kCatalogueNotKept, m.error().text));
  // The audit rows held while the file was damaged go first; like the reset's own, a failure of
  // these writes is not the reset's.
  (void)auth::hand_over_held_writes(db);
  (void)auth::write_audit(db, std::nullopt, kAuditReset, company.empty() ? std::string_view(kUnnamedSite) : company,
                          auth::AuditWord::ok);
  return kept->guard ? fmt::format(kResetDone, guard_label) : fmt::format(kResetFromDamaged, kept->aside);
}

}  // namespace

base::Outcome<void> card_machine_work_unfinished(db::Db& db) {
  std::int64_t counts[3] = {};
  const char* queries[3] = {kCountRemovals, kCountApplies, kCountFingerprints};
  for (int i = 0; i < 3; ++i) {
    auto n = db.query_int(queries[i]);
    if (!n) return db::refused(n.error());
    counts[i] = n->value_or(0);
  }
  if (counts[0] + counts[1] + counts[2] > 0)
    return base::refuse(K::conflict, fmt::format(kWorkUnfinished, counts[0], counts[1], counts[2]));
  return {};
}

base::Outcome<std::vector<BackupEntry>> read_catalogue_rows(db::Db& db) {
  auto rows = db.query_rows(kReadCatalogue);
  if (!rows) return db::refused(rows.error());
  std::vector<BackupEntry> entries;
  entries.reserve(rows->size());
  for (const db::Row& r : *rows) {
    entries.push_back(BackupEntry{.label = r[0].s, .kind = r[1].s, .created_at = r[2].s, .path = r[3].s,
                                  .sha256 = r[4].s, .size_bytes = r[5].i});
  }
  return entries;
}

base::Outcome<void> merge_catalogue_rows(db::Db& db, const std::vector<BackupEntry>& rows) {
  for (const BackupEntry& e : rows) {
    auto r = db.run(kMergeRow, e.label, e.kind, e.path, e.sha256, e.size_bytes, e.created_at);
    if (!r) return db::refused(r.error());
  }
  return {};
}

base::Outcome<void> check_restored_integrity(db::Db& db) {
  const auto mapped = db.query_int("PRAGMA mmap_size");
  (void)db.exec(fmt::format("PRAGMA mmap_size={}", kCheckMapBytes));
  auto first = db.query_text("PRAGMA integrity_check");
  (void)db.exec(fmt::format("PRAGMA mmap_size={}", mapped ? mapped->value_or(0) : 0));
  if (!first) return db::refused(first.error());
  if (first->value_or("") != "ok") return base::refuse(K::storage, fmt::format(kIntegrityFailed, first->value_or("")));
  return {};
}

namespace {
template <class T>
base::Outcome<T> said_in_words(base::Outcome<T> result) {
  if (result) return result;
  const std::string& text = result.error().text;
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text.front()))) {
    base::Refusal said = result.error();
    said.text = fmt::format(kRestoreFailed, text);
    return std::unexpected(std::move(said));
  }
  return result;
}
}  // namespace

base::Outcome<std::string> full_restore(db::Db& db, std::int64_t id, std::optional<std::int64_t> actor,
                                                     const db::OpenAt& open_at) {
  if (!event::try_begin_maintenance()) return base::refuse(K::conflict, kRestoreBusy);
  // A restore is the way back from a damaged file: its steps write it as they always do.
  db::ReplacingDamagedFile replacing;
  RestoreRun run;
  auto result = said_in_words(restore_steps(db, id, actor, open_at, run));
  if (run.hold_write_failed) event::collection_hold_flag().exchange(true);
  // After a critical failure the database is undetermined: the maintenance mark stays until the
  // process ends, so nothing replaces it again and collection stays paused, and the mark beside
  // the database stays too, so that the next start holds collection as well.
  if (!result && result.error().text.starts_with(kCriticalPrefix)) return result;
  // The closing step is reached: what follows is what the stored hold says.
  clear_restore_mark(db.main_file_name().value_or(""));
  if (collection_hold_stored(db)) {
    event::end_maintenance();
  } else if (!result) {
    if (!run.hold_write_failed) event::collection_hold_flag().exchange(false);
    event::end_maintenance();
  }
  return result;
}

namespace {
template <class Upload>
base::Outcome<std::string> switch_to_upload(db::Db& db, const Upload& upload, std::string_view file_name,
                                                         std::optional<std::int64_t> actor, const db::OpenAt& open_at) {
  db::ReplacingDamagedFile replacing;
  if (auto w = said_in_words(card_machine_work_unfinished(db)); !w) return std::unexpected(w.error());
  auto loaded = said_in_words(import_backup_file(db, upload, file_name));
  if (!loaded) return std::unexpected(loaded.error());
  return full_restore(db, *loaded, actor, open_at);
}
}  // namespace

base::Outcome<std::string> switch_to_uploaded_backup(db::Db& db, std::string_view body,
                                                                  std::string_view file_name,
                                                                  std::optional<std::int64_t> actor,
                                                                  const db::OpenAt& open_at) {
  return switch_to_upload(db, body, file_name, actor, open_at);
}

base::Outcome<std::string> switch_to_uploaded_backup(db::Db& db, const UploadedFile& upload,
                                                                  std::string_view file_name,
                                                                  std::optional<std::int64_t> actor,
                                                                  const db::OpenAt& open_at) {
  return switch_to_upload(db, upload, file_name, actor, open_at);
}

base::Outcome<std::string> reset_database(db::Db& db, std::string_view confirm, const db::OpenAt& open_at) {
  const std::string company = site_name(db);
  const std::string expected = company.empty() ? std::string(kResetDefaultWord) : company;
  if (base::trim_ascii(confirm) != expected) return base::refuse(K::invalid_input, fmt::format(kResetWord, expected));
  if (!event::try_begin_maintenance()) return base::refuse(K::conflict, kResetBusy);
  db::ReplacingDamagedFile replacing;
  auto result = reset_steps(db, company, open_at);
  event::collection_hold_flag().exchange(collection_hold_stored(db));
  event::end_maintenance();
  return result;
}

namespace {

// Copies a verified snapshot to a temporary file beside `target`, hands it to `prepare` (when
// given) and gives it the target's name; no temporary stays behind.
base::Outcome<void> write_snapshot_copy(const std::string& snapshot, const std::string& target,
                                        const std::function<base::Outcome<void>(const std::string&)>& prepare);

// The copy of a snapshot, before it takes the target's name, made the database that takes the place
// of `replaced`: the events collected after the snapshot carried over, and collection held for a
// person's confirmation as a console restore leaves it. What the copy carried, in words.
base::Outcome<std::string> take_place_of(const std::string& copy, const std::string& replaced, const std::string& label,
                                         const db::OpenAt& open_at) {
  auto db = open_at(copy);
  if (!db) return base::refuse(K::storage, fmt::format(kPrepareCopy, db.error().display()));
  CarriedEvents carried;
  std::string said;
  std::error_code ec;
  if (replaced.empty() || !fs::exists(replaced, ec)) {
    said = fmt::format(kNoReplacedFile, replaced);
  } else if (auto c = carry_collected_events(*db, replaced); c) {
    carried = *c;
    said = carried_events_text(carried);
  } else if (base::is(c.error(), kReplacedFileUnreadable)) {
    said = fmt::format(kNothingCarried, c.error().text);
  } else {
    return base::refuse_as(c.error(), fmt::format(kPrepareCopy, c.error().text));
  }
  const auto failed = [](const std::string& e) { return base::refuse(K::storage, fmt::format(kPrepareCopy, e)); };
  if (auto h = db->run(kStoreHold); !h) return failed(h.error().display());
  if (auto r = db->run(kStoreRestoreReason); !r) return failed(r.error().display());
  if (auto s = store_carried_events(*db, carried); !s) return failed(s.error().text);
  if (auto a = audit_carried_events(*db, std::nullopt, label, carried); !a) return failed(a.error().display());
  // Its journal folded into the file, which then stands alone under the target's name.
  if (auto w = db->exec("PRAGMA wal_checkpoint(TRUNCATE)"); !w) return failed(w.error().display());
  return said;
}

}  // namespace

base::Outcome<std::string> restore_snapshot_in_place_of(const std::string& snapshot, const std::string& target,
                                                        const std::string& replaced, const db::OpenAt& open_at) {
  std::string said;
  auto written = write_snapshot_copy(snapshot, target, [&](const std::string& copy) -> base::Outcome<void> {
    auto prepared = take_place_of(copy, replaced, fs::path(snapshot).filename().string(), open_at);
    if (!prepared) return std::unexpected(prepared.error());
    said = *prepared;
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return fmt::format(kSnapshotRestored, target) + said;
}

base::Outcome<void> restore_snapshot_file(const std::string& snapshot, const std::string& target) {
  return write_snapshot_copy(snapshot, target, {});
}

namespace {

base::Outcome<void> write_snapshot_copy(const std::string& snapshot, const std::string& target,
                                        const std::function<base::Outcome<void>(const std::string&)>& prepare) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return base::refuse(K::conflict, fmt::format(kTargetExists, target));
  {
    auto source = db::Db::open_raw(snapshot, db::open_flags_read_only(), 0);
    if (!source) return base::refuse(K::unavailable, fmt::format(kOpenSnapshot, source.error().display()));
    if (auto ok = check_snapshot_integrity(*source); !ok) return ok;
  }
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(platform::wall_now().time_since_epoch()).count();
  const std::string temp = (fs::path(target).parent_path() / fmt::format(".restore-{}.sqlite.tmp", nanos)).string();
  auto copied = platform::copy_to_new_private_file(snapshot, temp);
  base::Outcome<void> result;
  if (!copied) {
    switch (copied.error().step) {
      case platform::CopyStep::open_source:
        result = base::refuse(K::unavailable, fmt::format(kOpenForCopy, copied.error().text));
        break;
      case platform::CopyStep::create_target:
        result = base::refuse(K::unavailable, fmt::format(kCreateTemp, copied.error().text));
        break;
      case platform::CopyStep::copy:
        result = base::refuse(K::unavailable, fmt::format(kCopy, copied.error().text));
        break;
      case platform::CopyStep::sync:
        result = base::refuse(K::unavailable, fmt::format(kSync, copied.error().text));
        break;
    }
  } else if (auto prepared = prepare ? prepare(temp) : base::Outcome<void>{}; !prepared) {
    result = std::unexpected(prepared.error());
  } else {
    if (auto placed = platform::host_file_writes().replace_file(temp, target); !placed)
      result = base::refuse(K::unavailable, fmt::format(kSaveTarget, placed.error().text));
  }
  if (!copied && copied.error().step == platform::CopyStep::create_target) return result;  // not ours to delete
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) remove_quietly(temp + suffix);
  return result;
}

}  // namespace

void fail_online_copies_for_tests(int count) { injected_copy_faults.store(count); }
void fail_guard_checks_for_tests(int count) { injected_guard_faults.store(count); }
void on_guard_made_for_tests(std::function<void(const std::string& path)> change) {
  std::lock_guard lock(guard_hook_mutex);
  guard_hook = std::move(change);
}

}  // namespace backup_restore
