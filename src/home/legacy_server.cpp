/*
 * Asks the platform for a running program by image name and turns a failed check into a refusal.
 */
#include "home/legacy_server.h"

#include <fmt/format.h>

#include "platform/process_list.h"

namespace home {
namespace {

constexpr const char* kLegacyServerImage = "McuServer.exe";
constexpr auto kCannotCheck = "無法檢查 McuServer.exe；事件收取維持暫停：{}";
constexpr const char* kListFailed = "無法確認 Windows 程序清單；事件收取維持暫停。";

}  // namespace

base::Outcome<bool> legacy_server_running() {
  auto running = platform::program_running(kLegacyServerImage);
  if (running) return *running;
  // A failed process list has its own fixed text; other failures carry the platform's error text.
  if (running.error().list_failed) return base::refuse(base::RefusalKind::unavailable, kListFailed);
  return base::refuse(base::RefusalKind::unavailable, fmt::format(kCannotCheck, running.error().text));
}

}  // namespace home
