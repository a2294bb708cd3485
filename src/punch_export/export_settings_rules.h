// The value rules of the punch export settings, the export folder checks and the load of the
// stored document. The readers check only the JSON shape; every limit of a value is here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kBadDateFormatText = "日期格式無效";
inline constexpr std::string_view kBadTimeFormatText = "時間格式無效";
inline constexpr std::string_view kBadSeparatorText = "插入間隔無效";
inline constexpr std::string_view kBadNodeDigitsText = "門號位數要是 1～4";
inline constexpr std::string_view kBadOrderText = "排列順序無效（最多 10 格，欄位編號 0～28）";
inline constexpr std::string_view kBadWeekTableText = "星期表要剛好 7 個字（週日～週六）";
inline constexpr std::string_view kBadZoneText = "區段時間無效";
inline constexpr std::string_view kBadFileNameText = "檔名不可含 \\ / : * ? \" < > |，也不可為 . 或 ..";
inline constexpr std::string_view kBadVirtualNodeText = "虛擬門號要是 1～9999";
inline constexpr std::string_view kCustomTextTooLongText = "自訂字串最多 64 個字";

inline constexpr std::string_view kFolderNeededText = "啟用自動轉存前，請先填寫轉存資料夾路徑";
inline constexpr std::string_view kChooseOneModeText = "「即時轉存」與「每隔幾分鐘自動轉存」請二選一";
inline constexpr std::string_view kBadDailyTimeText = "定時轉存時間格式須為 HH:MM（例如 00:10）";
inline constexpr std::string_view kBadIntervalText = "自動轉存間隔須介於 1 到 1440 分鐘";

inline constexpr std::string_view kEmptyFolderText = "請填寫轉存資料夾路徑";
inline constexpr std::string_view kFolderTooLongText = "轉存路徑最多 400 個字";
inline constexpr std::string_view kFolderControlCharText = "轉存路徑不可包含控制字元";
inline constexpr std::string_view kFolderNotAbsoluteText = "轉存路徑必須是絕對路徑，例如 D:\\701_Output 或 \\\\主機\\共用資料夾";
inline constexpr std::string_view kFolderIsFileText = "此路徑是檔案，請指定資料夾";
inline constexpr auto kParentIsFileText = "此路徑的上層「{}」是檔案，請指定資料夾";

inline constexpr std::string_view kSettingsReadFailedPrefix = "無法讀取匯出設定：";

// Success, or the text of the first rule the record breaks.
base::Outcome<void> validate_export_settings(const ExportSettings& s);
base::Outcome<void> validate_auto_export(const AutoExportSettings& a);

// The trimmed folder path, or the refusal; looks at the text only.
base::Outcome<std::string> check_export_folder_path(std::string_view text);
// As above, and refuses a path that names an existing file (a missing path is fine).
base::Outcome<std::string> check_export_folder(std::string_view text);
// What a save checks: as above, and refuses a folder below a file, which could never be made.
base::Outcome<std::string> check_export_folder_to_save(std::string_view text);

// The stored document when it reads and passes both validations; none when it is missing,
// unreadable or breaks a rule (callers then take `default_saved_settings`); the refusal text
// when the database fails.
base::Outcome<std::optional<SavedSettings>> load_punch_export_settings(db::Db& db);

}  // namespace punch_export
