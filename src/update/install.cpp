#include "update/install.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "event/work_gate.h"
#include "platform/child_capture.h"
#include "platform/disk_space.h"
#include "platform/file_copy.h"
#include "platform/file_writes.h"
#include "platform/private_file.h"
#include "platform/program_path.h"
#include "platform/service_host.h"
#include "base/utf8.h"
#include "update/update_settings.h"
#include "update/update_status.h"

namespace update {
namespace {

constexpr std::string_view kNothingStoredText = "還沒有可安裝的版本";
constexpr std::string_view kNotEligibleText = "這個版本不符合安裝條件";
constexpr auto kFolderText = "無法建立更新資料夾：{}";
constexpr std::string_view kDownloadPhase = "正在下載並驗證新版";
constexpr auto kNoSpaceText = "主機剩餘空間不足，沒有下載新版：需要約 {} MB，只剩 {} MB";
constexpr auto kBearer = "Bearer {}.{}";
constexpr std::string_view kVersionVerb = "version";
constexpr std::string_view kPreflightTimeoutText = "新版自我檢查逾時";
constexpr auto kPreflightStartText = "新版無法執行：{}";
constexpr auto kPreflightFailedText = "新版自我檢查失敗（回報 {}）";
constexpr std::string_view kWaitPhase = "正在等待進行中的工作結束";
constexpr auto kRetryLaterText = "{}，稍後再試";
constexpr auto kHelperCopyText = "無法準備更新程式：{}";
constexpr std::string_view kInstallPhase = "正在安裝，服務即將重新啟動";
constexpr std::string_view kNoAddressText = "尚未取得管理頁位址，稍後再試";
constexpr auto kHelperStartText = "無法啟動更新程式：{}";
constexpr std::string_view kHelperEndedText = "更新程式提前結束，未更換版本";
constexpr std::string_view kOldVersionExtension = "prev";
constexpr std::string_view kWalSuffix = "-wal";

constexpr const char* kSelfTestRunSql =
    "INSERT INTO update_runs(from_version,to_version,trigger,state,detail,started_at,finished_at) "
    "VALUES(?1,?2,?3,'self_test_failed',?4,?5,?5)";
constexpr const char* kInsertRunSql = "INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES(?1,?2,?3,?4)";
constexpr const char* kFinishRunSql = "UPDATE update_runs SET state=?1,detail=?2,finished_at=?3 WHERE id=?4";

struct WorkCount {
  const char* sql;
  std::string_view reason;
};
constexpr WorkCount kDeviceWork[] = {
    {"SELECT COUNT(*) FROM queue_advances WHERE state NOT IN ('confirmed','abandoned')", "有未完成的事件佇列移除工作"},
    {"SELECT COUNT(*) FROM device_upload_attempts WHERE state='pending'", "有卡機寫入結果尚未完成讀回核對"},
    {"SELECT COUNT(*) FROM device_scans WHERE state='reading'", "背景卡機資料下載正在進行"},
    {"SELECT COUNT(*) FROM apply_items WHERE state='running'", "有人員資料正在寫入卡機"},
    {"SELECT COUNT(*) FROM fingerprint_job_items WHERE state='running'", "有指紋資料正在寫入卡機"},
};

constexpr auto kPreflightPoll = std::chrono::milliseconds(100);
constexpr int kPreflightPolls = 150;
constexpr std::uint64_t kMiB = 1048576;
constexpr mode_t kOwnerFolder = 0700;
constexpr mode_t kOwnerProgram = 0700;

// Retry delays of an automatic install by its count of consecutive failures.
constexpr std::uint64_t kBusyRetrySeconds = 300;
constexpr std::uint64_t kRetrySeconds[] = {300, 900, 3600, 21600};

std::atomic<bool> g_own_mark{false};

// The first verdict of one installation, for a start that waits for it: a failure, or that the
// installation passed every check and hands over to the helper.
struct FirstVerdict {
  std::mutex m;
  std::condition_variable cv;
  bool given = false;
  std::optional<base::Refusal> refusal;

  void give(std::optional<base::Refusal> r) {
    {
      std::lock_guard lock(m);
      if (given) return;
      given = true;
      refusal = std::move(r);
    }
    cv.notify_all();
  }
};
std::mutex g_address_mutex;
std::function<std::optional<std::string>()> g_address_source;


std::uint64_t size_or_zero(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::uint64_t mib_up(std::uint64_t bytes) { return bytes / kMiB + (bytes % kMiB ? 1 : 0); }

std::string in_folder(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::string(name)).string();
}

base::Outcome<void> check_free_space(const std::string& db_path, const std::string& folder, const UpdateManifest& m,
                      const std::string& part_path) {
  auto free = platform::free_bytes_for_caller(folder);
  if (!free) return {};
  auto program = platform::running_program_path();
  if (!program) return base::refuse(base::RefusalKind::unavailable, program.error());
  const std::uint64_t program_size = size_or_zero(*program);
  const std::uint64_t database = size_or_zero(db_path) + size_or_zero(db_path + std::string(kWalSuffix));
  const std::uint64_t part = size_or_zero(part_path);
  const std::uint64_t need = m.size + program_size + database + (m.size > part ? m.size - part : 0) +
                             (exists(with_extension(*program, kOldVersionExtension)) ? 0 : program_size) + database / 5;
  if (need > *free) return base::refuse(base::RefusalKind::unavailable, fmt::format(kNoSpaceText, mib_up(need), mib_up(*free)));
  return {};
}

std::optional<std::string> download_authorization(const std::string& db_path, const UpdateManifest& m) {
  auto state = cloud::load_cloud_state(db_path);
  if (!state) return std::nullopt;
  const std::string base = cloud::cloud_base_url() + "/";
  if (!m.url.starts_with(base)) return std::nullopt;
  return fmt::format(kBearer, state->site_id, state->secret);
}

base::Outcome<void> preflight_run(const std::string& staged_path, const UpdateManifest& m) {
  auto child = platform::start_captured_child({staged_path, std::string(kVersionVerb)});
  if (!child) return base::refuse(base::RefusalKind::unavailable, fmt::format(kPreflightStartText, child.error()));
  for (int i = 0; i < kPreflightPolls; ++i) {
    auto ended = platform::poll_captured_child(*child);
    if (!ended) {
      platform::kill_captured_child(*child);
      return base::refuse(base::RefusalKind::unavailable, ended.error());
    }
    if (*ended) {
      const std::string reported =
          base::is_valid_utf8(child->output) ? std::string(base::trim_ascii(child->output)) : std::string();
      if (**ended == 0 && reported == m.version) return {};
      return base::refuse(base::RefusalKind::unavailable, fmt::format(kPreflightFailedText, reported));
    }
    std::this_thread::sleep_for(kPreflightPoll);
  }
  platform::kill_captured_child(*child);
  return base::refuse(base::RefusalKind::unavailable, kPreflightTimeoutText);
}

base::Outcome<void> write_whole(const std::string& path, std::string_view bytes) {
  auto w = platform::replace_private_file(path, path + ".tmp", bytes);
  if (!w) return base::refuse(base::RefusalKind::unavailable, w.error().message);
  return {};
}

std::optional<std::string> console_address() {
  std::lock_guard lock(g_address_mutex);
  if (!g_address_source) return std::nullopt;
  return g_address_source();
}

void record_failure(const db::Connect& connect, std::string_view trigger, const std::string& text) {
  auto db = connect();
  if (!db) return;
  (void)write_update_setting(*db, kLastErrorKey, text);
  if (trigger != kTriggerAuto) return;
  std::string version;
  if (auto stored = load_stored_update(*db); stored && *stored) version = (*stored)->manifest.version;
  std::uint64_t count = 0;
  if (auto v = db::read_app_setting(*db, kRetryVersionKey); v && *v && **v == version)
    count = read_setting_u64(*db, kRetryCountKey);
  std::uint64_t delay = kBusyRetrySeconds;
  auto busy = device_work_pending(*db);
  if (!busy || !*busy) {
    ++count;
    delay = kRetrySeconds[std::min<std::uint64_t>(count, std::size(kRetrySeconds)) - 1];
  }
  (void)write_update_setting(*db, kRetryVersionKey, version);
  (void)write_update_setting(*db, kRetryCountKey, std::to_string(count));
  (void)write_update_setting(*db, kRetryAtKey, std::to_string(db::unix_now() + delay));
}

base::Outcome<void> run_install(const db::Connect& connect, const std::string& db_path, std::string_view trigger,
                                FirstVerdict* verdict) {
  auto db = connect();
  if (!db) return db::refused(db.error());
  auto stored = load_stored_update(*db);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return base::refuse(base::RefusalKind::not_found, kNothingStoredText);
  const StoredUpdate update = **stored;
  auto blocked = db::read_app_setting(*db, kBlockedVersionKey);
  if (!blocked) return db::refused(blocked.error());
  auto install_id = ensure_install_id(*db);
  if (!install_id) return std::unexpected(install_id.error());
  UpdateManifest gate = update.manifest;
  if (trigger == kTriggerManual) gate.rollout = 100;
  if (!update_eligible(gate, *blocked, *install_id)) return base::refuse(base::RefusalKind::conflict, kNotEligibleText);

  const std::string folder = update_folder(db_path);
  if (auto made = platform::host_file_writes().make_folders(folder); !made)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kFolderText, made.error().text));
  ::chmod(folder.c_str(), kOwnerFolder);

  set_install_progress(0);
  set_install_phase(kDownloadPhase);
  const std::string staged = in_folder(folder, kStagedFile);
  const UpdateManifest& m = update.manifest;
  const std::string part = with_extension(staged, m.sha256.substr(0, 12) + ".part");
  if (auto space = check_free_space(db_path, folder, m, part); !space) return space;
  if (auto got = download_update(m, staged, download_authorization(db_path, m)); !got) return got;
  set_install_progress(80);

  if (auto ran = preflight_run(staged, m); !ran) {
    (void)db->run(kSelfTestRunSql, std::string(running_version()), m.version, std::string(trigger), ran.error().text,
                  static_cast<std::int64_t>(db::unix_now()));
    return ran;
  }
  set_install_progress(85);
  set_install_phase(kWaitPhase);
  set_install_progress(88);
  // The restore takes the same mark; whoever holds it, the other waits for a later attempt.
  if (!event::try_begin_maintenance()) return base::refuse(base::RefusalKind::conflict, kMaintenanceHeldText);
  g_own_mark.store(true);

  auto pending = device_work_pending(*db);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) return base::refuse(base::RefusalKind::conflict, fmt::format(kRetryLaterText, **pending));

  if (auto w = write_whole(in_folder(folder, kStagedManifestFile), update.manifest_text); !w) return w;
  if (auto w = write_whole(in_folder(folder, kStagedSignatureFile), update.signature_text); !w) return w;
  auto program = platform::running_program_path();
  if (!program) return base::refuse(base::RefusalKind::unavailable, program.error());
  const std::string helper = in_folder(folder, kHelperFile);
  (void)platform::host_file_writes().remove_file(helper);
  if (auto copied = platform::copy_to_new_private_file(*program, helper); !copied)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kHelperCopyText, copied.error().text));
  ::chmod(helper.c_str(), kOwnerProgram);

  auto inserted = db->run(kInsertRunSql, std::string(running_version()), m.version, std::string(trigger),
                          static_cast<std::int64_t>(db::unix_now()));
  if (!inserted) return db::refused(inserted.error());
  const std::int64_t run_id = db->last_insert_rowid();
  (void)write_update_setting(*db, kLastErrorKey, "");
  set_install_phase(kInstallPhase);
  set_install_progress(95);

  auto address = console_address();
  if (!address) return base::refuse(base::RefusalKind::unavailable, kNoAddressText);
  // Past every check: the helper stops the service soon, so whoever waits is answered now.
  if (verdict) verdict->give(std::nullopt);
  auto started = platform::start_detached_child(
      {helper, std::string(kApplyVerb), db_path, *address, std::to_string(run_id), *program});
  if (!started) {
    const std::string text = fmt::format(kHelperStartText, started.error());
    update_run_finish(*db, run_id, kRunFailed, text);
    return base::refuse(base::RefusalKind::unavailable, text);
  }
  // The helper stops the service, which ends this process while it waits here.
  *db = db::Db{};
  (void)platform::wait_detached_child(*started);
  return base::refuse(base::RefusalKind::unavailable, kHelperEndedText);
}

}  // namespace

base::Outcome<std::optional<std::string>> device_work_pending(db::Db& db) {
  for (const auto& w : kDeviceWork) {
    auto n = db.query_int(w.sql);
    if (!n) return db::refused(n.error());
    if (n->value_or(0) > 0) return std::optional<std::string>(std::string(w.reason));
  }
  return std::optional<std::string>{};
}

void update_run_finish(db::Db& db, std::int64_t run_id, std::string_view state, std::string_view detail) {
  (void)db.run(kFinishRunSql, std::string(state), std::string(detail), static_cast<std::int64_t>(db::unix_now()), run_id);
}

void finish_install() {
  if (g_own_mark.exchange(false)) event::end_maintenance();
  release_install();
}

namespace {

void install_with_verdict(const db::Connect& connect, const std::string& db_path, std::string_view trigger,
                          FirstVerdict* verdict) {
  auto done = run_install(connect, db_path, trigger, verdict);
  if (!done) record_failure(connect, trigger, done.error().text);
  finish_install();
  if (verdict) verdict->give(done ? std::nullopt : std::optional<base::Refusal>(done.error()));
}

}  // namespace

base::Outcome<void> start_update_install(db::Connect connect, std::string db_path, std::string_view trigger,
                                         std::chrono::milliseconds wait_for_verdict) {
  if (!platform::service_host::running_as_service())
    return base::refuse(base::RefusalKind::unavailable, kOnlyAsServiceText);
  if (!try_claim_install()) return base::refuse(base::RefusalKind::conflict, kInstallRunningText);
  auto verdict = std::make_shared<FirstVerdict>();
  try {
    std::thread([connect = std::move(connect), db_path = std::move(db_path), trigger = std::string(trigger), verdict] {
      install_with_verdict(connect, db_path, trigger, verdict.get());
    }).detach();
  } catch (const std::system_error& e) {
    release_install();
    return base::refuse(base::RefusalKind::unavailable, e.what());
  }
  // A download that takes longer goes on; its outcome is in the status.
  std::unique_lock lock(verdict->m);
  if (verdict->cv.wait_for(lock, wait_for_verdict, [&] { return verdict->given; }) && verdict->refusal)
    return std::unexpected(*verdict->refusal);
  return {};
}

void install_update(const db::Connect& connect, const std::string& db_path, std::string_view trigger) {
  install_with_verdict(connect, db_path, trigger, nullptr);
}

void set_console_address_source(std::function<std::optional<std::string>()> source) {
  std::lock_guard lock(g_address_mutex);
  g_address_source = std::move(source);
}

}  // namespace update
