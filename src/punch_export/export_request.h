// A console request for the punch files of a date range: the saved settings, or the request's own
// format and layout for this request only, turned into finished files; then the preview of those
// files (masked cards, sample lines, warnings) or the download (one file, or a ZIP of all).
// Nothing here stores anything.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/punch_query.h"
#include "punch_export/row_writer.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kBadFormatText = "匯出格式要是 software 或 excel";
inline constexpr std::string_view kBadSettingsPrefix = "匯出設定格式不對：";
inline constexpr std::string_view kStartDateLabel = "啟始日期";
inline constexpr std::string_view kEndDateLabel = "終止日期";
inline constexpr std::string_view kNothingToExportText = "這段期間沒有可匯出的刷卡紀錄";
inline constexpr std::string_view kCompressFailedTemplate = "無法壓縮匯出檔：{}";

// "software" (also for an empty text) or "excel", after trimming; other spellings are refused.
base::Outcome<ExportFormat> parse_export_format(std::string_view text);

struct PunchExportResult {
  ExportSettings settings;            // the layout used, validated
  std::vector<ExportPunch> punches;   // before the filters, in query order
  ExportFormat format = ExportFormat::software;
  std::vector<PunchFile> files;
  std::uint64_t replaced_chars = 0;
};

// The range read from the request, and the format and the JSON of a layout as received (each may
// be empty). The first refusal ends it.
base::Outcome<PunchExportResult> build_punch_export(db::Db& db, base::Date first, base::Date last,
                                                    std::string_view format, std::string_view settings);

// {files, lines, ok, people_without_emp_id, replaced_chars, rows}: at most 10 non-empty lines
// across the files, with card numbers masked in the text layout.
base::Document punch_files_preview(ExportFormat format, const PunchExportResult& result);

struct DownloadFile {
  std::string name;
  std::string bytes;
  std::string_view content_type;
  std::uint64_t rows = 0;
};

// One file as it is, or several in one ZIP archive named after `from` and `to` as received.
base::Outcome<DownloadFile> download_punch_files(std::span<const PunchFile> files, std::string_view from,
                                                 std::string_view to);

}  // namespace punch_export
