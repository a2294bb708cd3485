#include "punch_export/export_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "devices/device_register.h"
#include "punch_export/list_ops.h"
#include "punch_export/export_settings_json.h"
#include "punch_export/export_settings_rules.h"
#include "text/big5.h"
#include "zip/zip.h"

namespace punch_export {
namespace {

constexpr std::string_view kCsvExtension = ".csv";
constexpr std::string_view kCsvMime = "text/csv";
constexpr std::string_view kPlainMime = "text/plain";
constexpr std::string_view kZipMime = "application/zip";
constexpr std::string_view kZipNameTemplate = "刷卡匯出_{}-{}.zip";
constexpr std::string_view kRowEnd = "\r\n";
constexpr std::size_t kPreviewLines = 10;

// The file's text as the preview reads it: UTF-8 after a byte order mark or in a UTF-8 layout;
// Big5 (or the form its own byte order mark names) in the "ansi" layout.
std::string file_text(const PunchFile& f, TextEncoding encoding) {
  const std::string_view bytes = f.bytes;
  if (bytes.starts_with(base::kUtf8Bom)) return base::utf8_lossy(bytes.substr(base::kUtf8Bom.size()));
  if (encoding != TextEncoding::ansi) return base::utf8_lossy(bytes);
  return text::big5_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The card texts to hide, each once, in ascending order.
std::set<std::string> mask_set(ExportFormat format, const PunchExportResult& r) {
  const auto& order = r.settings.order;
  if (format != ExportFormat::software || std::find(order.begin(), order.end(), kFieldCard) == order.end()) return {};
  const std::vector<std::string> cards = card_texts_of_punches(r.punches, r.settings);
  return {cards.begin(), cards.end()};
}

std::string masked(std::string line, const std::set<std::string>& masks) {
  for (const std::string& card : masks) {
    const std::string stars(base::char_count(card), '*');
    for (std::size_t at = line.find(card); at != std::string::npos; at = line.find(card, at + stars.size()))
      line.replace(at, card.size(), stars);
  }
  return line;
}

}  // namespace

base::Outcome<ExportFormat> parse_export_format(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  if (t.empty() || t == spelling(ExportFormat::software)) return ExportFormat::software;
  if (t == spelling(ExportFormat::excel)) return ExportFormat::excel;
  return base::refuse(base::RefusalKind::invalid_input, kBadFormatText);
}

base::Outcome<PunchExportResult> build_punch_export(db::Db& db, base::Date first, base::Date last,
                                                    std::string_view format, std::string_view settings) {
  auto loaded = load_punch_export_settings(db);
  if (!loaded) return std::unexpected(loaded.error());
  const SavedSettings saved = loaded->value_or(default_saved_settings());

  PunchExportResult r;
  r.format = saved.format;
  if (!base::trim_space(format).empty()) {
    auto f = parse_export_format(format);
    if (!f) return std::unexpected(f.error());
    r.format = *f;
  }
  r.settings = saved.software;
  if (!base::trim_space(settings).empty()) {
    auto layout = read_export_settings(settings);
    if (!layout) return base::refuse_as(layout.error(), std::string(kBadSettingsPrefix) + layout.error().text);
    r.settings = std::move(*layout);
  }
  if (auto valid = validate_export_settings(r.settings); !valid) return std::unexpected(valid.error());

  auto punches = query_export_punches(db, r.settings, first, last);
  if (!punches) return std::unexpected(punches.error());
  r.punches = std::move(*punches);
  PunchFiles written = r.format == ExportFormat::excel
                           ? build_spreadsheet_punch_file(r.settings, r.punches, first, last)
                           : write_punch_rows(r.settings, r.punches);
  r.files = std::move(written.files);
  r.replaced_chars = written.replaced_chars;
  return r;
}

base::Document punch_files_preview(ExportFormat format, const PunchExportResult& r) {
  const std::set<std::string> masks = mask_set(format, r);
  base::json::Array lines;
  for (const PunchFile& f : r.files) {
    if (lines.size() >= kPreviewLines) break;
    const std::string text = file_text(f, r.settings.encoding);
    for (std::size_t at = 0; at < text.size() && lines.size() < kPreviewLines;) {
      std::size_t end = text.find(kRowEnd, at);
      if (end == std::string::npos) end = text.size();
      if (end > at) {
        lines.emplace_back(base::json::Object{{"file", f.name}, {"line", masked(text.substr(at, end - at), masks)}});
      }
      at = end + kRowEnd.size();
    }
  }

  std::set<std::uint32_t> without_emp_id;
  for (const ExportPunch& p : r.punches) {
    if (p.user_no != 0 && base::trim_space(p.emp_id).empty() && export_punch_included(r.settings, p))
      without_emp_id.insert(p.user_no);
  }

  base::json::Array files;
  std::uint64_t rows = 0;
  for (const PunchFile& f : r.files) {
    files.emplace_back(base::json::Object{{"name", f.name}, {"rows", f.rows}});
    rows += f.rows;
  }
  return base::answer_with_ok(true, base::json::Object{{"files", std::move(files)},
                                                       {"lines", std::move(lines)},
                                                       {"people_without_emp_id", without_emp_id.size()},
                                                       {"replaced_chars", r.replaced_chars},
                                                       {"rows", rows}});
}

base::Outcome<DownloadFile> download_punch_files(std::span<const PunchFile> files, std::string_view from,
                                                 std::string_view to) {
  if (files.empty()) return base::refuse(base::RefusalKind::not_found, kNothingToExportText);
  DownloadFile out;
  for (const PunchFile& f : files) out.rows += f.rows;
  if (files.size() == 1) {
    out.name = files[0].name;
    out.bytes = files[0].bytes;
    out.content_type = out.name.ends_with(kCsvExtension) ? kCsvMime : kPlainMime;
    return out;
  }
  std::vector<zip::ZipEntry> entries;
  entries.reserve(files.size());
  for (const PunchFile& f : files) entries.push_back(zip::ZipEntry{f.name, f.bytes});
  auto archive = zip::write_zip_archive(entries);
  if (!archive)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kCompressFailedTemplate, archive.error()));
  out.bytes = std::move(*archive);
  out.name = fmt::format(kZipNameTemplate, base::strip_hyphens(from), base::strip_hyphens(to));
  out.content_type = kZipMime;
  return out;
}

}  // namespace punch_export
