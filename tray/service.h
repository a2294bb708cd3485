// Control of the service through the service manager's own command (sc.exe), the reading of
// its start failure, and the guarded restart and close sequences of the menu.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell.h"
#include "status.h"

namespace tray {

inline constexpr std::string_view kServiceMissing =
    "找不到 Orvi Access 服務，安裝沒有完成。請重新執行安裝程式；若仍失敗，請提供 C:\\ProgramData\\Orvi "
    "Access\\install.log";
inline constexpr std::string_view kStartTypeRefused = "無法變更服務啟動方式（需要系統管理員同意）";
inline constexpr std::string_view kStartRefused = "服務無法啟動，請確認 Windows 帳號具有啟停權限";
inline constexpr std::string_view kNoAnswerAfterStart = "服務啟動後 30 秒內沒有回應";
inline constexpr std::string_view kStillOpeningAfterLimit = "服務啟動超過 30 分鐘仍在準備中，沒有回應";
inline constexpr std::string_view kStopRefused = "服務無法停止，請確認 Windows 帳號具有啟停權限";
inline constexpr std::string_view kStopTimedOut = "服務未能在 30 秒內停止";

bool service_is_running(const Shell& shell);
// A service whose state cannot be read never counts as stopped.
bool service_is_stopped(const Shell& shell);
// Start pending: the service runs but is still opening its database before it listens.
bool service_is_starting(const Shell& shell);
bool wait_service_stopped(const Shell& shell);

std::expected<void, std::string> ensure_demand_start(const Shell& shell);
std::expected<ServiceAddress, std::string> ensure_service_running(const Shell& shell);
std::expected<void, std::string> stop_service(const Shell& shell);

// The service's recorded start failure; an empty or blank value is none.
std::optional<std::string> read_start_error(const Shell& shell);
std::string start_failure_text(std::string_view reason);

// True when the service was restarted.
bool restart_service(const Shell& shell, const ServiceAddress& address);

struct EndProgram {};
struct StayClosing {
  std::string waiting;
};
struct LeaveClosing {};
using CloseOutcome = std::variant<EndProgram, StayClosing, LeaveClosing>;

CloseOutcome close_step(const Shell& shell, const ServiceAddress& address);

}  // namespace tray
