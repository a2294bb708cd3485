// Punch files into the export folder on the server's own disk: each through a hidden temporary
// file that is flushed and then renamed over its target, so that a reader of the folder sees the
// old file or the new one and never half of one; and the proof that a folder is writable.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "platform/file_writes.h"
#include "punch_export/row_writer.h"

namespace punch_export {

inline constexpr std::string_view kBadExportFileNameText = "匯出檔名無效：{}";
inline constexpr std::string_view kFolderUnusableText =
    "無法建立或開啟轉存資料夾：{}（若服務以系統帳號執行，網路磁碟請用 UNC 路徑如 \\\\主機\\共用資料夾）";
inline constexpr std::string_view kTempCreateFailedText =
    "無法建立暫存檔 {}：{}（若服務以系統帳號執行，網路磁碟請用 UNC 路徑如 \\\\主機\\共用資料夾）";
inline constexpr std::string_view kTempWriteFailedText =
    "寫入暫存檔 {} 失敗：{}（若服務以系統帳號執行，網路磁碟請用 UNC 路徑如 \\\\主機\\共用資料夾）";
inline constexpr std::string_view kTargetReplaceFailedText =
    "更新目標檔案 {} 失敗（可能正被其他程式鎖定）：{}（若服務以系統帳號執行，網路磁碟請用 UNC 路徑如 "
    "\\\\主機\\共用資料夾）";

inline constexpr std::string_view kTestFolderUnusablePrefix = "無法建立或開啟轉存資料夾";
inline constexpr std::string_view kTestFileRefusedPrefix = "轉存資料夾無法寫入";
inline constexpr std::string_view kTestWriteFailedPrefix = "轉存資料夾寫入測試失敗";
inline constexpr std::string_view kTestFileStaysText = "寫入測試成功，但暫存檔無法移除：{}";
inline constexpr std::string_view kTestFileContent = "Orvi Access punch export path write test\n";

struct WrittenFiles {
  std::vector<std::string> names;  // trimmed, in list order
  std::uint64_t rows = 0;
};

// Makes the folder with its parents and puts every file into it; the first failure ends the
// call, and files already moved into place stay. A locked target is tried four times in 300 ms.
base::Outcome<WrittenFiles> write_export_files(std::string_view folder, std::span<const PunchFile> files);

// "{prefix}：{error}（…）" with the hint about service accounts and network disks.
std::string folder_error_message(std::string_view prefix, const platform::FileFault& fault);

// Proves the folder usable: its text passes, it exists or can be made (it is kept), and a new
// test file can be created, written, flushed and removed in it.
base::Outcome<void> test_export_folder(std::string_view folder_text);

// Nanoseconds since 1970 by the program clock for temporary names, never the same twice in one
// process (0 before 1970 would repeat, so the count goes on from the last one given).
std::uint64_t unique_name_nanoseconds();

}  // namespace punch_export
