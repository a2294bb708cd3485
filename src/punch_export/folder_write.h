// The manual folder write of the punch export page: the punch files of a range, rendered as for
// a download, written into the saved export folder with the automatic export's file writer and
// recorded in the automatic export status as a manual run.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/export_folder.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kNoSavedFolderText = "尚未設定轉存資料夾，請先在下方設定並儲存";

// Nothing is recorded when the settings, the folder text, the range or the punches refuse; a
// failed folder check or write is recorded as a failed manual run (the last good run kept).
base::Outcome<WrittenFiles> write_punch_export_dir(db::Db& db, const ExportSettings& layout,
                                                  const AutoExportSettings& saved_auto,
                                                  ExportFormat format, base::Date first, base::Date last);

}  // namespace punch_export
