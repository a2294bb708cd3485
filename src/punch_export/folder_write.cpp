#include "punch_export/folder_write.h"

#include "access_log/access_log.h"
#include "punch_export/auto_pass.h"
#include "punch_export/auto_status.h"
#include "punch_export/auto_worker.h"
#include "punch_export/export_request.h"
#include "punch_export/export_settings_rules.h"
#include "punch_export/punch_query.h"
#include "punch_export/row_writer.h"

namespace punch_export {

base::Outcome<WrittenFiles> write_punch_export_dir(db::Db& db, const ExportSettings& layout,
                                                  const AutoExportSettings& saved_auto,
                                                  ExportFormat format, base::Date first, base::Date last) {
  if (auto valid = validate_export_settings(layout); !valid) return std::unexpected(valid.error());
  if (auto folder = check_export_folder_path(saved_auto.dir); !folder) return std::unexpected(folder.error());
  auto punches = query_export_punches(db, layout, first, last);
  if (!punches) return std::unexpected(punches.error());
  const PunchFiles files = format == ExportFormat::excel ? build_spreadsheet_punch_file(layout, *punches, first, last)
                                                         : write_punch_rows(layout, *punches);
  if (files.files.empty()) return base::refuse(base::RefusalKind::not_found, kNothingToExportText);

  const std::string now = local_stamp_text(local_time_now());
  auto folder = check_export_folder(saved_auto.dir);
  const base::Outcome<WrittenFiles> written =
      folder ? write_export_files(*folder, files.files) : std::unexpected(folder.error());
  // The record of the run; a failure to store it does not change the answer.
  (void)update_auto_export_status(db, [&](AutoExportStatus& st) {
    st.last_run_at = now;
    st.last_trigger = std::string(kTriggerManual);
    if (written) {
      st.status = kStatusOk;
      st.last_ok_at = now;
      st.last_files = written->names;
      st.last_rows = written->rows;
      st.detail.clear();
    } else {
      st.status = kStatusFailed;
      st.detail = access_log::cut_chars(written.error().text, kMaxDetailChars);
    }
  });
  return written;
}

}  // namespace punch_export
