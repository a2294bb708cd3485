// The settings of the punch export page: the answer that shows them with their source, the
// choice lists and the automatic export status; their save, with the export folder reserved to
// system administrators; and the automatic export status as the page and the to-do list read it.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kFolderNeedsSystemText = "變更轉存路徑需要系統管理員權限";
inline constexpr std::string_view kFolderFirstBySystemText = "請先由系統管理員設定轉存路徑";
inline constexpr std::string_view kSettingsSaveFailedPrefix = "無法儲存匯出設定：";

inline constexpr std::string_view kSourceSaved = "saved";
inline constexpr std::string_view kSourceLegacyClient = "701";
inline constexpr std::string_view kSourceDefault = "default";

// The separator choices as the console names them, by index.
inline constexpr std::array<std::string_view, 13> kSeparatorLabels = {
    "空白", "逗號 ,", "分號 ;", "不分隔", "Tab", "!", "#", "=", ":", ">", "<", "@", "*"};

// Stores the posted document (a missing `auto` keeps the stored one) after its checks, resets
// the status when no automatic mode is left on, all in one immediate transaction, then wakes the
// worker. Gives the stored document or the first refusal; a refusal stores nothing.
base::Outcome<SavedSettings> save_punch_export_settings(db::Db& db, std::string_view body,
                                                        bool holds_system);

// {auto_status, factory, ok, options, settings, source}.
base::Document punch_export_settings_api(const SavedSettings& settings, std::string_view source,
                                         const AutoExportStatus& status, base::json::Array devices);

// The automatic export: its stored settings (factory ones when nothing is stored), whether it is
// on, and how it last ran (`status.status` never empty); or the settings read's refusal.
struct PunchExportState {
  AutoExportSettings settings;
  bool enabled = false;
  AutoExportStatus status;
};
base::Outcome<PunchExportState> read_punch_export_state(db::Db& db);

// The answer of the status route, of read_punch_export_state.
base::Outcome<base::Document> punch_export_status(db::Db& db);

}  // namespace punch_export
