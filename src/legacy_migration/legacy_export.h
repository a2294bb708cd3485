// The way back to the older software: the register (people, door groups, holidays, time zones)
// and the events of a date range written in its file formats, as one package built in memory
// from one read of the database. Whatever the older format cannot express refuses the whole
// export with a message naming it; only events of other kinds are skipped and counted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/answer.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "zip/zip.h"

namespace legacy_migration {

inline constexpr std::string_view kExportParamsText = "請選擇進出紀錄的起訖日期與假日年度";

struct LegacyExport {
  std::vector<zip::ZipEntry> members;  // in package order, manifest.json last
  std::string manifest;                // compact JSON, fingerprint included
  std::int64_t events = 0;
};

// The package of the events from `from` to `to` and the holidays of `year`, or the refusal.
base::Outcome<LegacyExport> legacy_events_transfer(db::Db& db, base::Date from, base::Date to, int year);

struct ExportRequest {
  base::Date from;
  base::Date to;
  int year = 0;
};

// `from` and `to` as "%Y-%m-%d" dates and `year` as a signed 32-bit number; none when any is
// missing or does not read.
std::optional<ExportRequest> read_export_request(std::string_view from, std::string_view to, std::string_view year);

struct ExportDownload {
  base::Document body;  // {"b64":…,"mime":"application/zip","name":…,"ok":true}
  std::size_t members = 0;
  std::int64_t events = 0;
};

// The package packed as a ZIP archive inside the download answer; the compressor's text when a
// member cannot be compressed.
base::Outcome<ExportDownload> export_download(const LegacyExport& package, const ExportRequest& request);

// The audit row of a download.
db::Status audit_export(db::Db& db, std::optional<std::int64_t> actor, const ExportRequest& request,
                        const ExportDownload& download);

}  // namespace legacy_migration
