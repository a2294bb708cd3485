/*
 * Turns the fixed-size records of a Default.usr file into CSV text, one quoted line for each
 * record that is kept, under a fixed header. Bytes handed in directly and a file read from a
 * folder both end in the same conversion, which takes the department and group names from three
 * tables in that folder. The reader hands over the length separately from the bytes, because an
 * oversized file keeps its length but loses its content. The length checks must therefore come
 * before any record is decoded.
 */
#include "people_import/default_usr.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/legacy_client_folder.h"
#include "people_import/people_table.h"
#include "people_import/usr_records.h"
#include "punch_export/formatting.h"
#include "text/csv_cell.h"

namespace people_import {
namespace {

constexpr const char* kReadFailedText = "無法讀取 {}：{}";
constexpr const char* kBadNameTableText = "{} 的 701 代碼名稱表長度不符；未套用不明對照";
constexpr std::string_view kBadLengthText = "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）";
constexpr std::string_view kTooLargeText = "Default.usr 超過 32 MB，無法匯入";
constexpr std::string_view kTooManyText = "Default.usr 超過 50,000 個位置，無法匯入";
constexpr std::string_view kNobodyText = "Default.usr 沒有找到可匯入的人員";
constexpr std::string_view kUsrFile = "Default.usr";
// The name tables, in the order they are read.
constexpr std::array<std::string_view, 3> kNameTables = {"Default.usrdep", "Default.usrdep2", "Default.wrkName"};
constexpr std::uint64_t kRecordLimitBytes = 28800576;  // 50,001 records, record 0 included
constexpr std::string_view kLineEnd = "\r\n";

using K = base::RefusalKind;

// When the file is longer than the cap, `bytes` is empty while `size` still exceeds the cap, so
// callers must judge `size` before they use `bytes`.
struct FileStart {
  std::string bytes;      // at most the cap
  std::uint64_t size = 0;  // the whole file's
};

std::string os_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Up to `cap` bytes of the file and its length; the system's error text when it cannot be read.
base::Outcome<FileStart> read_file_start(const std::filesystem::path& path, std::uint64_t cap) {
  std::error_code ec;
  // On some systems a directory opens as a stream and fails only when read, so it is refused
  // first, with the system's own text for that case.
  if (std::filesystem::is_directory(path, ec)) return base::refuse(K::unavailable, os_text(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::refuse(K::unavailable, os_text(errno));
  FileStart out;
  std::array<char, 65536> chunk;
  // The loop runs on at exactly `cap` bytes, so a file of that length ends on an empty read and is
  // kept, while one more byte takes it past the cap.
  while (out.bytes.size() <= cap) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.bad()) return base::refuse(K::unavailable, os_text(errno));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    out.bytes.append(chunk.data(), got);
  }
  out.size = out.bytes.size();
  if (out.bytes.size() > cap) {
    // Too long to be taken: only its length matters now.
    const std::uintmax_t whole = std::filesystem::file_size(path, ec);
    // If the length cannot be asked for, the count read so far stands; it is already above the
    // cap.
    if (!ec && whole > out.size) out.size = whole;
    out.bytes.clear();
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// A year, month or day out of range, such as month 0, gives an empty cell; month 3 and day 5 are
// padded to "03-05". The validity dates pass through the same year bounds as the birthday.
std::string date_cell(const UsrDate& d) {
  if (d.year < kFirstBirthYear || d.year > kLastBirthYear || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return {};
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// The code is the index itself, so code 3 takes the fourth entry; a missing table or a code past
// its end gives an empty name.
std::string name_of(const std::optional<std::vector<std::string>>& table, std::uint8_t code) {
  if (!table || code >= table->size()) return {};
  return (*table)[code];
}

base::Outcome<std::string> convert(std::string_view bytes, std::uint64_t length,
                                                const std::filesystem::path& folder) {
  std::array<std::optional<std::vector<std::string>>, kNameTables.size()> names;
  for (std::size_t i = 0; i < kNameTables.size(); ++i) {
    auto table = read_701_name_table(folder / std::filesystem::path(kNameTables[i]));
    // A table that is present but unreadable or of the wrong length stops the whole import, while
    // an absent one only leaves its names empty.
    if (!table) return std::unexpected(std::move(table.error()));
    names[i] = std::move(*table);
  }
  // The first test catches an empty file, whose remainder would be 0.
  if (length < kUsrRecordBytes || length % kUsrRecordBytes != 0) return base::refuse(K::invalid_input, kBadLengthText);
  if (length > kMaxUsrBytes) return base::refuse(K::invalid_input, kTooLargeText);
  if (length >= kRecordLimitBytes) return base::refuse(K::invalid_input, kTooManyText);

  std::string out(kUsrHeader);
  out += kLineEnd;
  bool any = false;
  const std::size_t records = bytes.size() / kUsrRecordBytes;
  // Record 0 is never turned into a line. `n` is the record's position and becomes its number, so
  // when record 2 is dropped, its neighbours are still 1 and 3.
  for (std::size_t n = 1; n < records; ++n) {
    const UsrRecord u = decode_usr_record(bytes.substr(n * kUsrRecordBytes, kUsrRecordBytes), static_cast<std::uint32_t>(n));
    if (!u.kept()) continue;
    any = true;
    const std::string number = std::to_string(n);
    // The cells stand in the order of the columns in `kUsrHeader`, so a change to one needs the
    // same change in the other. A person without a name gets the position number as the name.
    const std::string cells[] = {
        number,
        u.name.empty() ? number : u.name,
        u.emp_id,
        u.alias,
        u.has_card() ? u.card_text() : std::string(),
        std::to_string(u.pin),
        std::to_string(u.gender),
        date_cell(u.birthday),
        u.national_id,
        u.phone,
        u.email,
        u.address,
        u.car_no,
        std::to_string(u.department1),
        std::to_string(u.department2),
        std::to_string(u.attendance_group),
        std::to_string(u.time_zone),
        std::to_string(u.door_group),
        std::to_string(u.access_level),
        std::to_string(u.access_mode()),
        date_cell(u.valid_from),
        date_cell(u.valid_to),
        u.expiry_enabled() ? "1" : "0",
        name_of(names[0], u.department1),
        name_of(names[1], u.department2),
        name_of(names[2], u.attendance_group),
    };
    bool first = true;
    for (const std::string& cell : cells) {
      if (!first) out += ',';
      first = false;
      out += text::quote_csv_always(cell);
    }
    out += kLineEnd;
  }
  if (!any) return base::refuse(K::invalid_input, kNobodyText);
  return out;
}

}  // namespace

// A path that is no regular file succeeds with no table, whereas an empty file succeeds with a
// table of no entries.
base::Outcome<std::optional<std::vector<std::string>>> read_701_name_table(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::optional<std::vector<std::string>>{};
  auto file = read_file_start(path, kNameTableLimitBytes);
  if (!file) return base::refuse(K::unavailable, fmt::format(kReadFailedText, path_text(path), file.error().text));
  if (file->size % kNameTableEntryBytes != 0 || file->size >= kNameTableLimitBytes)
    return base::refuse(K::invalid_input, fmt::format(kBadNameTableText, path_text(path)));
  std::vector<std::string> names;
  const std::string_view bytes = file->bytes;
  // Every entry is kept, blank ones too, since its place in the list is the code it is looked up
  // by.
  for (std::size_t at = 0; at < bytes.size(); at += kNameTableEntryBytes)
    names.push_back(punch_export::decode_utf16_field(bytes.substr(at, kNameTableEntryBytes)));
  return std::optional<std::vector<std::string>>{std::move(names)};
}

base::Outcome<std::string> import_default_usr(std::string_view bytes, const std::filesystem::path& folder) {
  return convert(bytes, bytes.size(), folder);
}

base::Outcome<std::string> import_default_usr_file(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / std::filesystem::path(kUsrFile);
  auto file = read_file_start(path, kMaxUsrBytes);
  if (!file) return base::refuse(K::unavailable, fmt::format(kReadFailedText, path_text(path), file.error().text));
  return convert(file->bytes, file->size, folder);
}

// Returns the converted CSV text, not a path, from the Default.usr in the folder the platform
// reports.
base::Outcome<std::string> default_usr_path() {
  auto folder = platform::legacy_client_folder();
  if (!folder) return base::refuse(K::unavailable, folder.error());
  return import_default_usr_file(*folder);
}

}  // namespace people_import
