#include "punch_export/auto_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "access_log/access_log.h"
#include "base/strings.h"
#include "platform/file_writes.h"
#include "punch_export/auto_status.h"
#include "punch_export/export_folder.h"
#include "punch_export/export_settings_rules.h"
#include "punch_export/list_ops.h"
#include "punch_export/row_writer.h"

namespace punch_export {
namespace {

namespace chr = std::chrono;

constexpr chr::days kMaxRangeSpan{366};  // 367 days counted inclusively
constexpr std::string_view kStampTemplate = "{} {:02}:{:02}:{:02}";

MonthKey month_of(base::Date d) {
  return MonthKey{static_cast<int>(d.year()), static_cast<unsigned>(d.month())};
}

DateRange fixed_name_range(bool month_file, base::Date earliest, base::Date latest) {
  if (month_file) {
    const auto months = month_ranges({month_of(earliest), month_of(latest)});
    if (!months.empty()) {
      const DateRange whole{months.front().first, months.back().second};
      if (chr::sys_days(whole.second) - chr::sys_days(whole.first) <= kMaxRangeSpan) return whole;
    }
  }
  const base::Date start{chr::sys_days(latest) - kMaxRangeSpan};
  return {std::max(earliest, start), latest};
}

// The pass's files, range after range; the first failure ends it.
base::Outcome<WrittenFiles> write_ranges(db::Db& db, const SavedSettings& settings,
                                         const std::set<base::Date>& due) {
  auto folder = check_export_folder(settings.auto_export.dir);
  if (!folder) return std::unexpected(folder.error());
  if (auto made = platform::file_writes().make_folders(*folder); !made)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kFolderUnusableText, made.error().text));
  WrittenFiles all;
  for (const auto& [first, last] : export_ranges(settings, due)) {
    auto punches = query_export_punches(db, settings.software, first, last);
    if (!punches) return std::unexpected(punches.error());
    const PunchFiles files = settings.format == ExportFormat::excel
                                 ? build_spreadsheet_punch_file(settings.software, *punches, first, last)
                                 : write_punch_rows(settings.software, *punches);
    auto written = write_export_files(*folder, files.files);
    if (!written) return std::unexpected(written.error());
    for (auto& name : written->names)
      if (std::find(all.names.begin(), all.names.end(), name) == all.names.end()) all.names.push_back(std::move(name));
    all.rows += written->rows;
  }
  return all;
}

}  // namespace

std::string local_stamp_text(const PunchTime& t) {
  return fmt::format(kStampTemplate, base::format_date(t.date), t.hour, t.minute, t.second);
}

std::vector<DateRange> export_ranges(const SavedSettings& settings, const std::set<base::Date>& due) {
  std::vector<DateRange> out;
  if (due.empty()) return out;
  const ExportSettings& s = settings.software;
  if (settings.format == ExportFormat::excel) {
    for (base::Date d : due) out.emplace_back(d, d);
  } else if (!base::trim_space(s.fixed_file_name).empty()) {
    out.push_back(fixed_name_range(s.month_file, *due.begin(), *due.rbegin()));
  } else if (s.month_file) {
    std::set<MonthKey> months;
    for (base::Date d : due) months.insert(month_of(d));
    out = month_ranges(months);
  } else {
    for (base::Date d : due) out.emplace_back(d, d);
  }
  return out;
}

bool run_auto_punch_export(db::Db& db, const SavedSettings& settings, const std::set<base::Date>& due,
                           const PassTrigger& trigger, const PunchTime& now) {
  const std::string now_text = local_stamp_text(now);
  auto written = write_ranges(db, settings, due);
  // The record of the pass; a failure to store it leaves only the worker's back-off behind.
  (void)update_auto_export_status(db, [&](AutoExportStatus& st) {
    st.last_run_at = now_text;
    st.last_trigger = std::string(trigger.label);
    if (written) {
      st.status = kStatusOk;
      st.last_ok_at = now_text;
      st.last_files = written->names;
      st.last_rows = written->rows;
      st.detail.clear();
      st.pending_days.clear();
      if (trigger.daily) st.last_daily_date = base::format_date(now.date);
      if (trigger.interval) st.last_interval_at = now_text;
      return;
    }
    st.status = kStatusFailed;
    st.detail = access_log::cut_chars(written.error().text, kMaxDetailChars);
    st.pending_days.clear();
    auto newest = due.end();
    auto oldest = due.begin();
    if (due.size() > kMaxPendingDays) oldest = std::prev(newest, static_cast<std::ptrdiff_t>(kMaxPendingDays));
    for (auto it = oldest; it != newest; ++it) st.pending_days.push_back(base::format_date(*it));
  });
  return written.has_value();
}

}  // namespace punch_export
