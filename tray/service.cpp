/*
 * Drives the service through sc.exe and its local HTTP answers. Starting and stopping both pass
 * through the demand-start check first, then issue the command, then poll with the shell's clock
 * and sleep until a wanted state is seen or a limit passes. Starting and stopping hand failures
 * back as text ready to show, while restart and close put up message boxes themselves. Nothing is
 * remembered between calls: state is asked of sc.exe again each time, so close_step can be
 * repeated for as long as it returns StayClosing.
 */
#include "service.h"

#include <fmt/format.h>

#include "client.h"
#include "platform/message_box.h"
#include "platform/service_host.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "utf8.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

// These words are searched as plain substrings of the sc.exe output. STOP_PENDING does not contain
// STOPPED and START_PENDING does not contain RUNNING, so a service in transition counts as
// neither.
constexpr std::string_view kRunningWord = "RUNNING";
constexpr std::string_view kStoppedWord = "STOPPED";
constexpr std::string_view kStartPendingWord = "START_PENDING";
constexpr std::string_view kDemandWord = "DEMAND_START";
constexpr std::string_view kStartErrorValue = "StartError";
constexpr auto kStartFailureTemplate =
    FMT_STRING("Orvi Access 服務無法啟動，網站與刷卡事件收取都沒有運作。\n\n原因：{}\n\n排除後可在右下角圖示選「再試一次」。");

constexpr std::string_view kCannotRestartCaption = "暫時不能重新啟動";
constexpr auto kCannotRestartTemplate = FMT_STRING("{}，請稍後再試。");
constexpr std::string_view kDefaultBusyReason = "有工作正在進行";
constexpr std::string_view kRestartCaption = "重新啟動 Orvi Access";
constexpr std::string_view kRestartQuestion = "事件收取會暫停幾秒鐘。確定重新啟動？";
constexpr std::string_view kRestartFailedCaption = "重新啟動失敗";
constexpr std::string_view kRestartFailedText = "請到 Windows「服務」檢查 Orvi Access 門禁服務。";
constexpr std::string_view kClosedCaption = "Orvi Access 已結束";
constexpr auto kClosedTemplate = FMT_STRING("網站與事件收取已停止，下次開機登入或開啟程式時恢復。\n\n關閉前備份：\n{}");
constexpr std::string_view kCannotCloseCaption = "無法關閉 Orvi Access";
constexpr std::string_view kWaitingService = "服務回應";
// The database file the service writes no more: a close would wait for a backup that cannot be
// made, so the tray says what happened and what to do instead.
constexpr std::string_view kStoppedFileCaption = "資料庫檔案需要處理";
constexpr auto kStoppedFileTemplate = FMT_STRING(
    "{}\n\n關閉前無法備份這個檔案，所以沒有關閉 Orvi Access。請從右下角圖示開啟管理頁並登入，到「系統 → 備份與還原」"
    "還原後再關閉。");
constexpr std::string_view kWaitingWork = "工作完成";

constexpr std::size_t kStartErrorUnits = 2047;  // 4096 bytes with the closing NUL
constexpr auto kWaitLimit = 30s;
constexpr auto kWaitPause = 300ms;
// Until this much time has passed, a STOPPED answer is not taken as the end of the start.
constexpr auto kStoppedCheckAfter = 2s;

std::string service() { return std::string(kServiceName); }

// Success is the presence of a value, not its content: a command that worked but printed nothing
// still tests true in the callers.
std::optional<std::string> sc(const Shell& shell, std::vector<std::string> args) {
  auto out = shell.run_sc(args);
  if (!out) return std::nullopt;
  return base::utf8_lossy(*out);
}

// Missing output contains no word, so an unreadable state answers false to all three state
// questions. "Not running" therefore does not imply "stopped".
bool contains(const std::optional<std::string>& out, std::string_view word) {
  return out && out->find(word) != std::string::npos;
}

// Only a literal true counts; a missing member, null, 1 or "true" gives false. `find` yields end()
// for a value that is not an object, so the type needs no check first.
bool is_json_true(const nlohmann::json& value, const char* name) {
  auto it = value.find(name);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> json_text(const nlohmann::json& value, const char* name) {
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

enum class StartWait { answered, ended, no_answer, still_opening };

// Polls `answered` every 300 ms after a start: for 30 s, and past them while the service manager
// reports the start pending (a large site's first start after an upgrade may open its database
// for minutes), up to the slow-start limit. A service that stopped again will not answer.
StartWait wait_for_start(const Shell& shell, const std::function<bool()>& answered) {
  // The clock is read before the probe, so a probe begun inside the limit is followed by one more.
  // If one starts at 29.9 s and takes 5 s, the next round probes again at about 35 s before the
  // limit is applied.
  const auto start = shell.now();
  for (;;) {
    const auto now = shell.now();
    if (answered()) return StartWait::answered;
    if (now - start >= kWaitLimit) {
      // From 30 s on, every round needs START_PENDING to continue; a service that has left that
      // state without answering ends the wait in the same round.
      if (!service_is_starting(shell)) return StartWait::no_answer;
      if (now - start >= platform::service_host::kSlowStartLimit) return StartWait::still_opening;
    }
    if (now - start > kStoppedCheckAfter && service_is_stopped(shell)) return StartWait::ended;
    shell.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kWaitPause));
  }
}

}  // namespace

bool service_is_running(const Shell& shell) { return contains(sc(shell, {"query", service()}), kRunningWord); }

bool service_is_stopped(const Shell& shell) { return contains(sc(shell, {"query", service()}), kStoppedWord); }

bool service_is_starting(const Shell& shell) { return contains(sc(shell, {"query", service()}), kStartPendingWord); }

bool wait_service_stopped(const Shell& shell) {
  const auto start = shell.now();
  for (;;) {
    // The state is read before the clock, so the result is a fresh reading even at the limit, and
    // at least one query is made. False covers both a service still up and a state that could not
    // be read.
    bool stopped = service_is_stopped(shell);
    if (stopped || shell.now() - start >= kWaitLimit) return stopped;
    shell.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kWaitPause));
  }
}

std::expected<void, std::string> ensure_demand_start(const Shell& shell) {
  if (contains(sc(shell, {"qc", service()}), kDemandWord)) return {};
  // Asked before any change, so a missing service gets its own message and no consent prompt.
  if (!sc(shell, {"query", service()})) return std::unexpected(std::string(kServiceMissing));
  // sc.exe expects `start=` and its value as two separate arguments. The elevated route follows
  // only when this unelevated attempt fails.
  if (sc(shell, {"config", service(), "start=", "demand"})) return {};
  auto code = shell.elevated_start_type(service(), "demand");
  if (code && *code == 0) return {};
  return std::unexpected(std::string(kStartTypeRefused));
}

std::expected<ServiceAddress, std::string> ensure_service_running(const Shell& shell) {
  if (auto demand = ensure_demand_start(shell); !demand) return std::unexpected(demand.error());
  if (!service_is_running(shell) && !sc(shell, {"start", service()}))
    return std::unexpected(std::string(kStartRefused));
  std::optional<ServiceAddress> found;
  // The address is looked up anew in each round, because the start itself may change it. `found`
  // is set only when the status was fetched from that address, so `answered` guarantees that it
  // holds a value.
  const StartWait waited = wait_for_start(shell, [&] {
    auto address = discover_service_port(shell);
    if (address && fetch_status(shell, *address)) found = *address;
    return found.has_value();
  });
  if (waited == StartWait::answered) return *found;
  // A reason recorded by the service wins over the generic texts. Without one, a start that ended
  // early shares the no-answer text; only a start still pending at the slow limit has its own.
  auto reason = read_start_error(shell);
  return std::unexpected(start_failure_text(reason                                ? *reason
                                            : waited == StartWait::still_opening ? kStillOpeningAfterLimit
                                                                                 : kNoAnswerAfterStart));
}

std::expected<void, std::string> stop_service(const Shell& shell) {
  // The start type comes first even if the service is already stopped, since an automatic service
  // would come back with the next Windows start.
  if (auto demand = ensure_demand_start(shell); !demand) return std::unexpected(demand.error());
  // sc.exe reports an error when told to stop a stopped service, so that case returns success
  // before the command.
  if (service_is_stopped(shell)) return {};
  if (!sc(shell, {"stop", service()})) return std::unexpected(std::string(kStopRefused));
  if (!wait_service_stopped(shell)) return std::unexpected(std::string(kStopTimedOut));
  return {};
}

std::optional<std::string> read_start_error(const Shell& shell) {
  auto text = shell.registry_text(kStartErrorValue);
  if (!text) return std::nullopt;
  // The value ends at its first NUL and must fit the 4096-byte buffer, as a registry text would.
  std::string value = base::utf8_lossy(text->substr(0, text->find('\0')));
  // A cut that shortens the text means it was too long, and the value is then dropped, not
  // truncated: 2047 units pass, 2048 give none.
  if (cut_to_utf16_units(value, kStartErrorUnits).size() != value.size()) return std::nullopt;
  if (base::trim_space(value).empty()) return std::nullopt;
  return value;
}

std::string start_failure_text(std::string_view reason) { return fmt::format(kStartFailureTemplate, reason); }

bool restart_service(const Shell& shell, const ServiceAddress& address) {
  // Without an answer the check is skipped and the question still appears, so a hung service can
  // be restarted. An answer that lacks a true `can_restart` refuses.
  if (auto preflight = tray_http_request(shell, address, "GET", kRestartPreflightPath)) {
    if (!is_json_true(*preflight, "can_restart")) {
      auto reason = json_text(*preflight, "reason").value_or(std::string(kDefaultBusyReason));
      shell.show_message(std::string(kCannotRestartCaption), fmt::format(kCannotRestartTemplate, reason),
                         platform::kMbIconInformation);
      return false;
    }
  }
  if (shell.show_message(std::string(kRestartCaption), std::string(kRestartQuestion),
                         platform::kMbIconQuestion | platform::kMbYesNo) != platform::kIdYes)
    return false;
  // The short circuit keeps the order: start is issued only once STOPPED was seen, so a refused or
  // timed-out stop never leads to a start command.
  if (!sc(shell, {"stop", service()}) || !wait_service_stopped(shell) || !sc(shell, {"start", service()})) {
    shell.show_message(std::string(kRestartFailedCaption), std::string(kRestartFailedText), platform::kMbIconWarning);
    return false;
  }
  (void)wait_for_start(shell, [&] { return fetch_status(shell, address).has_value(); });
  // The outcome of the wait is discarded, so true says that the start command was accepted, not
  // that the service answers yet.
  return true;
}

namespace {
// What the health probe says of a database file the service writes no more; none otherwise.
std::optional<std::string> stopped_file_words(const Shell& shell, const ServiceAddress& address) {
  auto health = tray_http_request(shell, address, "GET", kHealthPath);
  if (!health) return std::nullopt;
  // The first non-empty text wins, so damage is reported ahead of a moved file when both are
  // present.
  for (const char* key : {"database_damaged", "database_moved"})
    if (auto words = json_text(*health, key); words && !words->empty()) return words;
  return std::nullopt;
}
}  // namespace

CloseOutcome close_step(const Shell& shell, const ServiceAddress& address) {
  auto reply = tray_http_request(shell, address, "POST", kPrepareClosePath);
  if (!reply) {
    // With no reply and no running service there is nothing to prepare. The stop still applies the
    // demand start type, and its result is ignored because the program ends either way.
    if (!service_is_running(shell)) {
      (void)stop_service(shell);
      return EndProgram{};
    }
    // Asked only of a running service that gave no reply. Without such words the outcome is
    // StayClosing, and a later call tries again.
    if (auto words = stopped_file_words(shell, address)) {
      shell.show_message(std::string(kStoppedFileCaption), fmt::format(kStoppedFileTemplate, *words),
                         platform::kMbIconWarning);
      return LeaveClosing{};
    }
    return StayClosing{std::string(kWaitingService)};
  }
  // The service is stopped only after it has agreed, and the closing message waits for the
  // confirmed stop. The backup text comes from the reply received before that; if absent, its line
  // stays empty.
  if (is_json_true(*reply, "can_close")) {
    if (auto stopped = stop_service(shell); !stopped) {
      shell.show_message(std::string(kCannotCloseCaption), stopped.error(), platform::kMbIconWarning);
      return LeaveClosing{};
    }
    shell.show_message(std::string(kClosedCaption),
                       fmt::format(kClosedTemplate, json_text(*reply, "backup").value_or(std::string())),
                       platform::kMbIconInformation);
    return EndProgram{};
  }
  return StayClosing{json_text(*reply, "reason").value_or(std::string(kWaitingWork))};
}

}  // namespace tray
