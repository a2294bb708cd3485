#include "cli/dispatcher.h"

#include <fmt/format.h>

#include "cli/admin_verbs.h"
#include "cli/backup_verbs.h"
#include "cli/device_verbs.h"
#include "cli/face_verbs.h"
#include "cli/h_verbs.h"
#include "cli/machine_admin_verbs.h"
#include "cli/param_verbs.h"
#include "cli/update_verbs.h"
#include "cli/serve_verbs.h"

namespace cli {
namespace {

constexpr const char* kTooFewArguments = "參數不足";
constexpr const char* kErrorLine = "錯誤: {}\n";
constexpr const char* kNotInThisBuild = "此版本尚未提供 {} 指令";

// Rows with no operation answer kNotInThisBuild until their subsystem lands: the update verbs
// (updates).
constexpr Verb kVerbs[] = {
    {"poll", 2, poll_verb},
    {"events", 2, events_verb},
    {"status", 2, status_verb},
    {"init-db", 1, init_db_verb},
    {"import-users", 2, import_users_verb},
    {"import-punches", 2, import_punches_verb},
    {"ingest", 3, ingest_verb},
    {"show", 1, show_verb},
    {"uninstall-check", 1, uninstall_check_verb},
    {"update-block", 2, update_block_verb},
    {"installer-probation", 2, installer_probation_verb},
    {"restore-snapshot", 3, restore_snapshot_verb},
    {"deployment-backup", 2, deployment_backup_verb},
    {"get-user", 3, get_user_verb},
    {"set-user", 5, set_user_verb},
    {"set-doors", 4, set_doors_verb},
    {"upload-user", 6, upload_user_verb},
    {"get-alias", 3, get_alias_verb},
    {"get-params", 2, get_params_verb},
    {"get-fingerprint-count", 2, get_fingerprint_count_verb},
    {"read-fingerprint-memory", 3, read_fingerprint_memory_verb},
    {"copy-fingerprint-memory", 4, copy_fingerprint_memory_verb},
    {"compare-fingerprint-memory", 4, compare_fingerprint_memory_verb},
    {"set-relay", 6, set_relay_verb},
    {"get-timezone", 3, get_timezone_verb},
    {"get-lift-h", 3, get_lift_h_verb},
    {"get-holidays", 2, get_holidays_verb},
    {"clear-user", 3, clear_user_verb},
    {"get-clock", 2, get_clock_verb},
    {"face-check", 3, face_check_verb},
    {"face-copy", 4, face_copy_verb},
    {"face-delete", 3, face_delete_verb},
    {"get-clock-info", 2, get_clock_info_verb},
    {"sync-clock", 2, sync_clock_verb},
    {"get-eeprom-h", 4, get_eeprom_h_verb},
    {"set-timezone-h", 5, set_timezone_h_verb},
    {"get-user-h", 3, get_user_h_verb},
    {"get-users-h", 4, get_users_h_verb},
    {"clear-user-h", 3, clear_user_h_verb},
    {"h-selftest", 2, h_selftest_verb},
    {"options-selftest", 2, options_selftest_verb},
    {"reset-admin", 2, reset_admin_verb},
    {"serve", 1, serve_verb},
    {"version", 0, version_verb},
    {"build-info", 0, build_info_verb},
    {"update-apply", 4, update_apply_verb},
    {"service", 1, service_verb},
};

}  // namespace

// How the service is registered where the program runs: the installer's script on Windows; the
// script in tools/ here, which registers it with systemd or with the program's own stand-in.
#ifdef _WIN32
#define ORVI_SERVICE_USAGE "（由 Windows 服務管理員啟動；安裝見 tools/install_service.ps1）"
#else
#define ORVI_SERVICE_USAGE "（由服務管理員啟動；註冊見 tools/install_service.sh）"
#endif

const char* const USAGE_TEXT =
    "用法:\n"
    "  orvi-access poll|events|status <ip[:port]> <node>\n"
    "  orvi-access init-db <db>\n"
    "  orvi-access import-users <db> <Default.usr>\n"
    "  orvi-access import-punches <db> <YYYYMMDD.dut>\n"
    "  orvi-access ingest <db> <ip[:port]> <node> [polls]\n"
    "  orvi-access show <db>\n"
    "  orvi-access serve <db> [127.0.0.1:port] [ip@node ...]   （未指定位址時用後台設定的連接埠，預設 7010）\n"
    "  orvi-access service <db> [127.0.0.1:port]   " ORVI_SERVICE_USAGE "\n"
    "  orvi-access reset-admin <db> <帳號>（新密碼由標準輸入讀取）\n"
    "  orvi-access get-user-h|clear-user-h <ip[:port]> <node> <位置>   （H 系列 AR-721H/727H）\n"
    "  orvi-access get-lift-h <ip[:port]> <node> <起始位置> [人數]   （唯讀：H 系列電梯樓層）\n"
    "  orvi-access get-clock <ip[:port]> <node>\n"
    "  orvi-access get-clock-info <ip[:port]> <node>   （唯讀讀取時鐘回覆內的韌體／型別欄位）\n"
    "  orvi-access sync-clock <ip[:port]> <node> [偏移秒數]   （以主機時間校時，會寫入卡機；偏移僅供驗證）\n"
    "  orvi-access deployment-backup <db> <output.sqlite>   （需先停止服務）\n"
    "  orvi-access uninstall-check <db>   （檢查未核對的卡機撤權）\n"
    "  orvi-access face-check <ip[:port]> <node> <位置> [FxL]   （唯讀：讀臉部資料並與 701 檔比對）\n"
    "  orvi-access face-copy|face-delete ...   （測試用，會寫入卡機）\n"
    "  orvi-access build-info";


std::span<const Verb> verb_table() { return kVerbs; }

VerbResult check_arg_count(std::size_t given, std::size_t needed) {
  if (given >= needed) return {};
  return std::unexpected(fmt::format("{}\n{}", kTooFewArguments, USAGE_TEXT));
}

int run_command_line(const Args& args, Io& io) {
  const std::string verb = args.size() > 1 ? args[1] : std::string();
  const Args rest = args.size() > 2 ? Args(args.begin() + 2, args.end()) : Args();
  for (const Verb& row : kVerbs) {
    if (row.name != verb) continue;
    VerbResult result = check_arg_count(rest.size(), row.required);
    if (result) result = row.run ? row.run(rest, io) : std::unexpected(fmt::format(kNotInThisBuild, verb));
    std::fflush(io.out);
    if (result) return 0;
    fmt::print(io.err, kErrorLine, result.error());
    std::fflush(io.err);
    return 1;
  }
  fmt::print(io.err, "{}\n", USAGE_TEXT);
  std::fflush(io.err);
  return 2;
}

int run_command_line(int argc, char** argv) {
  Args args(argv, argv + argc);
  Io io;
  return run_command_line(args, io);
}

}  // namespace cli
