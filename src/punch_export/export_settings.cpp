/*
 * Turns enumeration values into their JSON spellings, hands out the default settings as fresh
 * values, and renders the automatic export's status as a JSON object.
 */
#include "punch_export/export_settings.h"

namespace punch_export {

// The enumerator's number is the index, so `ExportFormat::excel` (1) gives "excel". An enumerator
// added or moved needs the same change at the same position of its array.
std::string_view spelling(ExportFormat f) { return kFormatSpellings[static_cast<std::size_t>(f)]; }
std::string_view spelling(TextEncoding e) { return kEncodingSpellings[static_cast<std::size_t>(e)]; }
std::string_view spelling(CardFormat c) { return kCardFormatSpellings[static_cast<std::size_t>(c)]; }

// These three return value-initialized structs, so a factory value is changed at its member
// initializer in the header.
ExportSettings factory_export_settings() { return ExportSettings{}; }
AutoExportSettings default_auto_export_settings() { return AutoExportSettings{}; }
SavedSettings default_saved_settings() { return SavedSettings{}; }

base::json::Value auto_export_status_json(const AutoExportStatus& s) {
  auto texts = [](const std::vector<std::string>& list) {
    base::json::Array out;
    for (const auto& t : list) out.emplace_back(t);
    return base::json::Value(std::move(out));
  };
  return base::json::Object{{"detail", s.detail},
                            {"last_daily_date", s.last_daily_date},
                            {"last_files", texts(s.last_files)},
                            {"last_interval_at", s.last_interval_at},
                            {"last_ok_at", s.last_ok_at},
                            {"last_rows", s.last_rows},
                            {"last_run_at", s.last_run_at},
                            {"last_trigger", s.last_trigger},
                            {"pending_days", texts(s.pending_days)},
                            {"status", s.status}};
}

}  // namespace punch_export
