#include "cli/update_verbs.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "backup_restore/restore.h"
#include "base/json.h"
#include "base/net_address.h"
#include "base/parse.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "host.h"
#include "platform/file_copy.h"
#include "platform/file_writes.h"
#include "platform/service_control.h"
#include "platform/service_host.h"
#include "update/install.h"
#include "update/update.h"
#include "update/update_settings.h"

namespace cli {
namespace {

constexpr auto kBadVersionText = "版本格式不正確：{}";
constexpr std::string_view kBadActionText = "動作須為 set 或 clear";
constexpr std::string_view kSetNeedsSecondsText = "set 需要指定秒數";
constexpr std::string_view kClearTakesNoSecondsText = "clear 不接受秒數";
constexpr std::string_view kProbationRangeText = "安裝升級 probation 須為 30～3600 秒";
constexpr std::string_view kActionSet = "set";
constexpr std::string_view kActionClear = "clear";
constexpr std::uint64_t kMinProbation = 30;
constexpr std::uint64_t kMaxProbation = 3600;

constexpr auto kManifestUnreadableText = "更新清單無法驗證：{}";
constexpr auto kStagedRefusedText = "更新檔驗證失敗，未更換：{}";
constexpr auto kNoManagerText = "無法連上服務管理員：{}";
constexpr auto kNoServiceText = "無法開啟服務：{}";
constexpr std::string_view kNotStoppedText = "服務沒有在 30 秒內停止";
constexpr std::string_view kNotStartedText = "服務沒有在 30 秒內啟動";
constexpr auto kStopFailedText = "無法停止服務，未更換：{}";
constexpr auto kRestartedOldText = "{}；已啟動原版本";
constexpr auto kKeepOldText = "無法保留舊版：{}";
constexpr auto kCopyNewText = "無法複製新版：{}";
constexpr auto kReplaceText = "無法更換執行檔：{}";
constexpr auto kRestoreDbText = "無法還原資料庫：{}";
constexpr auto kUpdatedText = "已更新到 {}";
constexpr auto kRolledBackText = "{} 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版";
constexpr std::string_view kRollbackNoStartText = "已還原舊版，但服務無法啟動，請人工檢查";
constexpr auto kRollbackIncompleteText = "還原未完成：{}；資料庫備份在 {}";
constexpr auto kSnapshotName = "before-{}-{}.sqlite";
constexpr std::string_view kSnapshotPrefix = "before-";
constexpr std::string_view kSnapshotSuffix = ".sqlite";
constexpr std::string_view kOldExtension = "prev";
constexpr std::string_view kNewExtension = "new";
constexpr std::string_view kRestoringExtension = "restoring";
constexpr auto kHealthRequest = "GET /api/health HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n";
constexpr std::string_view kHealthyStatus = "HTTP/1.1 200";
constexpr std::string_view kVersionName = "\"version\":";

constexpr int kPlainBusyMs = 10000;
// Longer than the slowest start waited for plus every probe, so that no card machine is touched
// before the verdict; the verdict ends it early.
constexpr std::uint64_t kProbationSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(platform::service_host::kSlowStartLimit).count() + 600;
constexpr int kRenameAttempts = 20;
constexpr auto kRenamePause = std::chrono::milliseconds(500);
constexpr int kHealthAttempts = 30;
constexpr int kHealthyInARow = 3;
constexpr auto kHealthPause = std::chrono::seconds(3);
constexpr auto kStateQueryPause = std::chrono::milliseconds(500);
constexpr int kStateMisses = 60;
constexpr int kConnectMs = 2000;
constexpr int kReadSeconds = 3;
constexpr std::size_t kKeptSnapshots = 3;
constexpr mode_t kOwnerProgram = 0700;

using Step = std::expected<void, std::string>;

db::Result<db::Db> open_plain_connection(const std::string& path) {
  return db::Db::open_raw(path, db::open_flags_read_write_create(), kPlainBusyMs);
}

Step write_setting(const std::string& db_path, std::string_view key, std::string_view value) {
  auto db = open_plain_connection(db_path);
  if (!db) return std::unexpected(db.error().display());
  if (auto w = update::write_update_setting(*db, key, value); !w) return std::unexpected(w.error().text);
  return {};
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return s;
}

void remove_quietly(const std::string& path) { (void)platform::host_file_writes().remove_file(path); }

// A copy of the running program beside it, for a rollback: written under a name of its own,
// flushed, then moved over the last kept one, so that a power cut leaves the old copy or the new.
std::expected<void, std::string> keep_old_program(const std::string& program, const std::string& old) {
  const std::string keeping = old + "." + std::string(kNewExtension);
  remove_quietly(keeping);
  if (auto copied = platform::copy_to_new_private_file(program, keeping); !copied) {
    remove_quietly(keeping);
    return std::unexpected(copied.error().text);
  }
  ::chmod(keeping.c_str(), kOwnerProgram);
  if (auto moved = platform::host_file_writes().replace_file(keeping, old); !moved) {
    remove_quietly(keeping);
    return std::unexpected(moved.error().text);
  }
  return {};
}

std::string in_folder(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::string(name)).string();
}

Step reach_service() {
  auto& control = platform::service_control();
  if (auto c = control.connect_manager(); !c) return std::unexpected(fmt::format(kNoManagerText, c.error()));
  if (auto o = control.open_service(host::kServiceName); !o) return std::unexpected(fmt::format(kNoServiceText, o.error()));
  return {};
}

Step stop_service_and_wait(const Pause& pause) {
  if (auto reached = reach_service(); !reached) return reached;
  auto& control = platform::service_control();
  control.request_stop(host::kServiceName);
  namespace sh = platform::service_host;
  if (!host::wait_for_service_state([&] { return control.query_state(host::kServiceName); }, sh::kStateStopped, pause))
    return std::unexpected(std::string(kNotStoppedText));
  return {};
}

// The time the service has spent start pending while this helper waited, counted in its pauses:
// alive and opening its database, it is waited for up to the slow-start limit, however many
// misses or probes that takes.
struct OpeningTime {
  std::chrono::milliseconds spent{0};
  bool left() const { return spent < platform::service_host::kSlowStartLimit; }
};

// Waits for the state RUNNING: up to 60 misses 500 ms apart, but a start pending state is no
// miss while the opening time lasts, and a service that was seen starting and then stopped has
// failed at once.
Step start_service_and_wait(const Pause& pause, OpeningTime& opening) {
  namespace sh = platform::service_host;
  if (auto reached = reach_service(); !reached) return reached;
  auto& control = platform::service_control();
  control.request_start(host::kServiceName);
  bool seen_starting = false;
  for (int misses = 0; misses < kStateMisses;) {
    const auto state = control.query_state(host::kServiceName);
    if (state == sh::kStateRunning) return {};
    if (state == sh::kStateStartPending) {
      seen_starting = true;
      if (!opening.left()) break;
      opening.spent += kStateQueryPause;
    } else if (state == sh::kStateStopped && seen_starting) {
      break;
    } else {
      ++misses;
    }
    pause(kStateQueryPause);
  }
  return std::unexpected(std::string(kNotStartedText));
}

Step start_service_and_wait(const Pause& pause) {
  OpeningTime opening;
  return start_service_and_wait(pause, opening);
}

// Three healthy answers in a row within 30 probes. A probe is not taken while the service is
// still start pending (a manager may count a process as running before it first reports), and a
// service that stopped will not answer: its verdict comes at once.
bool healthy_after_start(std::string_view address, std::string_view version, const Pause& pause, OpeningTime& opening) {
  namespace sh = platform::service_host;
  auto& control = platform::service_control();
  int in_a_row = 0;
  for (int attempt = 0; attempt < kHealthAttempts;) {
    const auto state = control.query_state(host::kServiceName);
    if (state == sh::kStateStopped) return false;
    if (state == sh::kStateStartPending && opening.left()) {
      opening.spent += kStateQueryPause;
      pause(kStateQueryPause);
      continue;
    }
    ++attempt;
    in_a_row = probe_console_health(address, version) ? in_a_row + 1 : 0;
    if (in_a_row >= kHealthyInARow) return true;
    pause(kHealthPause);
  }
  return false;
}

struct RunEnd {
  std::string_view state;
  std::string detail;
};

RunEnd restart_after_failed_update(const std::string& text, const Pause& pause) {
  (void)start_service_and_wait(pause);
  return {update::kRunFailed, fmt::format(kRestartedOldText, text)};
}

std::vector<std::string> list_update_backups(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(kSnapshotPrefix) && name.ends_with(kSnapshotSuffix)) found.push_back(e.path().string());
  }
  return found;
}

std::optional<base::SocketAddress> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ip = base::parse_ip(host);
  auto port = base::parse_u64(text.substr(colon + 1));
  if (!ip || !port || *port > 65535) return std::nullopt;
  return base::SocketAddress{*ip, static_cast<std::uint16_t>(*port)};
}

bool unspecified(const base::IpAddress& ip) {
  const std::size_t n = ip.family == AF_INET ? 4 : 16;
  return std::all_of(ip.bytes.begin(), ip.bytes.begin() + static_cast<std::ptrdiff_t>(n), [](auto b) { return b == 0; });
}

RunEnd roll_back(const std::string& db_path, const std::string& program, const std::string& snapshot,
                  const std::string& folder, const std::string& version, const Pause& pause) {
  (void)stop_service_and_wait(pause);
  Step restored = install_program_file(update::with_extension(program, kOldExtension), program, nullptr, pause);
  if (restored) {
    const std::string restoring = update::with_extension(db_path, kRestoringExtension);
    remove_quietly(restoring);
    if (auto copied = backup_restore::restore_snapshot_file(snapshot, restoring); !copied)
      restored = std::unexpected(copied.error().text);
    if (restored) {
      remove_quietly(db_path + "-wal");
      remove_quietly(db_path + "-shm");
      if (auto moved = platform::file_writes().replace_file(restoring, db_path); !moved)
        restored = std::unexpected(fmt::format(kRestoreDbText, moved.error().text));
    }
  }
  (void)write_setting(db_path, update::kBlockedVersionKey, version);
  remove_quietly(in_folder(folder, update::kStagedFile));
  if (restored) {
    if (start_service_and_wait(pause)) return {update::kRunRolledBack, fmt::format(kRolledBackText, version)};
    return {update::kRunRollbackFailed, std::string(kRollbackNoStartText)};
  }
  (void)start_service_and_wait(pause);
  return {update::kRunRollbackFailed, fmt::format(kRollbackIncompleteText, restored.error(), snapshot)};
}

RunEnd apply(const std::string& db_path, const std::string& address, const std::string& program, const Pause& pause) {
  const std::string folder = update::update_folder(db_path);
  auto manifest_text = read_file(in_folder(folder, update::kStagedManifestFile));
  if (!manifest_text) return {update::kRunFailed, fmt::format(kManifestUnreadableText, manifest_text.error())};
  auto first = update::parse_update_manifest(*manifest_text);
  if (!first) return {update::kRunFailed, fmt::format(kManifestUnreadableText, first.error().text)};

  // Nothing has changed yet: every refusal here leaves the running service alone.
  const std::string staged = in_folder(folder, update::kStagedFile);
  auto verified = [&]() -> std::expected<update::UpdateManifest, std::string> {
    auto text = read_file(in_folder(folder, update::kStagedManifestFile));
    if (!text) return std::unexpected(text.error());
    auto sig = read_file(in_folder(folder, update::kStagedSignatureFile));
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = update::verify_update_manifest(*text, *sig, update::trusted_update_keys()); !ok)
      return std::unexpected(ok.error().text);
    auto m = update::parse_update_manifest(*text);
    if (!m) return std::unexpected(m.error().text);
    if (auto ok = update::verify_download_digest(staged, *m); !ok) return std::unexpected(ok.error().text);
    return *m;
  }();
  if (!verified) return {update::kRunFailed, fmt::format(kStagedRefusedText, verified.error())};
  const update::UpdateManifest& m = *verified;

  if (auto stopped = stop_service_and_wait(pause); !stopped) {
    (void)start_service_and_wait(pause);
    return {update::kRunFailed, fmt::format(kStopFailedText, stopped.error())};
  }
  const auto now = db::unix_now();
  const std::string snapshot = in_folder(folder, fmt::format(kSnapshotName, now, m.version));
  if (auto snap = backup_restore::write_snapshot_file(db_path, snapshot); !snap) {
    remove_quietly(snapshot);
    return restart_after_failed_update(snap.error().text, pause);
  }
  if (auto kept = keep_old_program(program, update::with_extension(program, kOldExtension)); !kept)
    return restart_after_failed_update(fmt::format(kKeepOldText, kept.error()), pause);
  if (auto put = install_program_file(staged, program, &m, pause); !put) return restart_after_failed_update(put.error(), pause);

  Step probation = write_setting(db_path, update::kProbationUntilKey, std::to_string(db::unix_now() + kProbationSeconds));
  OpeningTime opening;
  const bool healthy = probation && start_service_and_wait(pause, opening) &&
                       healthy_after_start(address, m.version, pause, opening);
  if (!healthy) return roll_back(db_path, program, snapshot, folder, m.version, pause);

  if (auto db = open_plain_connection(db_path))
    (void)db->run("DELETE FROM app_settings WHERE key=?1", std::string(update::kProbationUntilKey));
  auto backups = list_update_backups(folder);
  std::ranges::sort(backups);
  for (std::size_t i = 0; i + kKeptSnapshots < backups.size(); ++i) remove_quietly(backups[i]);
  remove_quietly(staged);
  return {update::kRunSuccess, fmt::format(kUpdatedText, m.version)};
}

}  // namespace

VerbResult update_block_verb(const Args& rest, Io&) {
  if (!update::parse_version(rest[1])) return std::unexpected(fmt::format(kBadVersionText, rest[1]));
  return write_setting(rest[0], update::kBlockedVersionKey, rest[1]);
}

VerbResult installer_probation_verb(const Args& rest, Io&) {
  const std::string& action = rest[1];
  if (action != kActionSet && action != kActionClear) return std::unexpected(std::string(kBadActionText));
  if (action == kActionSet && rest.size() < 3) return std::unexpected(std::string(kSetNeedsSecondsText));
  if (action == kActionClear && rest.size() > 2) return std::unexpected(std::string(kClearTakesNoSecondsText));
  std::uint64_t seconds = 0;
  if (action == kActionSet) {
    auto n = parse_decimal(rest[2], UINT64_MAX);
    if (!n) return std::unexpected(n.error());
    seconds = *n;
  }
  auto db = open_plain_connection(rest[0]);
  if (!db) return std::unexpected(db.error().display());
  if (action == kActionSet) {
    if (seconds < kMinProbation || seconds > kMaxProbation) return std::unexpected(std::string(kProbationRangeText));
    const std::string until = std::to_string(db::unix_now() + seconds);
    if (auto w = update::write_update_setting(*db, update::kProbationUntilKey, until); !w)
      return std::unexpected(w.error().text);
    return {};
  }
  auto gone = db->run("DELETE FROM app_settings WHERE key=?1", std::string(update::kProbationUntilKey));
  if (!gone) return std::unexpected(gone.error().display());
  return {};
}

VerbResult update_apply_verb(const Args& rest, Io&) {
  return run_update_apply(rest, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

VerbResult run_update_apply(const Args& rest, const Pause& pause) {
  auto run_id = parse_signed(rest[2]);
  if (!run_id) return std::unexpected(run_id.error());
  const RunEnd outcome = apply(rest[0], rest[1], rest[3], pause);
  if (auto db = open_plain_connection(rest[0])) update::update_run_finish(*db, *run_id, outcome.state, outcome.detail);
  if (outcome.state == update::kRunSuccess || outcome.state == update::kRunRolledBack) return {};
  return std::unexpected(outcome.detail);
}

std::expected<void, std::string> install_program_file(const std::string& source, const std::string& target,
                                                      const update::UpdateManifest* proof, const Pause& pause) {
  const std::string fresh = update::with_extension(target, kNewExtension);
  remove_quietly(fresh);
  if (auto copied = platform::copy_to_new_private_file(source, fresh); !copied) {
    remove_quietly(fresh);
    return std::unexpected(fmt::format(kCopyNewText, copied.error().text));
  }
  ::chmod(fresh.c_str(), kOwnerProgram);
  std::string last_error;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    if (proof) {
      if (auto same = update::verify_download_digest(fresh, *proof); !same) {
        remove_quietly(fresh);
        return std::unexpected(fmt::format(kStagedRefusedText, same.error().text));
      }
    }
    auto moved = platform::file_writes().replace_file(fresh, target);
    if (moved) return {};
    last_error = moved.error().text;
    if (attempt < kRenameAttempts) pause(kRenamePause);
  }
  remove_quietly(fresh);
  return std::unexpected(fmt::format(kReplaceText, last_error));
}

bool probe_console_health(std::string_view address, std::string_view expected_version) {
  auto target = parse_socket_address(address);
  if (!target) return false;
  if (unspecified(target->ip)) target->ip = *base::parse_ip("127.0.0.1");
  socklen_t len = 0;
  sockaddr_storage ss = base::to_sockaddr(*target, len);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kConnectMs) != 1) return false;
    int err = 0;
    socklen_t el = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{kReadSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = fmt::format(kHealthRequest, address);
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) return false;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  std::string version_member(kVersionName);
  base::json::append_text(version_member, expected_version);
  return answer.starts_with(kHealthyStatus) && answer.find(version_member) != std::string::npos;
}

}  // namespace cli
