#include "punch_export/export_settings_save.h"

#include "base/strings.h"
#include "db/settings.h"
#include "punch_export/auto_status.h"
#include "punches/changed_dates.h"
#include "punch_export/export_request.h"
#include "punch_export/export_settings_json.h"
#include "punch_export/export_settings_rules.h"
#include "punch_export/row_writer.h"

namespace punch_export {
namespace {

namespace json = base::json;

template <std::size_t N>
json::Value texts(const std::array<std::string_view, N>& list) {
  json::Array out;
  for (std::string_view t : list) out.emplace_back(t);
  return out;
}

bool any_mode(const AutoExportSettings& a) { return a.realtime || a.daily || a.interval; }

// A record given as an array lists its members in order; `auto` is the third.
bool has_auto_member(const json::Value& doc) {
  if (doc.is_object()) return doc.find("auto") != nullptr;
  return doc.kind == json::Value::Kind::Array && doc.array.size() >= 3;
}

json::Value auto_json(const AutoExportSettings& a) {
  return json::Object{{"daily", a.daily},
                      {"daily_time", a.daily_time},
                      {"dir", a.dir},
                      {"interval", a.interval},
                      {"interval_minutes", static_cast<unsigned>(a.interval_minutes)},
                      {"realtime", a.realtime}};
}

// The checks and the store of a save, on the caller's transaction.
base::Outcome<SavedSettings> store_checked(db::Db& db, SavedSettings next, bool body_has_auto,
                                           bool holds_system) {
  auto stored = load_punch_export_settings(db);
  if (!stored) return std::unexpected(stored.error());
  if (!body_has_auto && *stored) next.auto_export = (*stored)->auto_export;
  next.auto_export.dir = std::string(base::trim_space(next.auto_export.dir));

  if (!holds_system) {
    const std::string_view stored_dir = *stored ? base::trim_space((*stored)->auto_export.dir) : std::string_view{};
    if (next.auto_export.dir != stored_dir) return base::refuse(base::RefusalKind::forbidden, kFolderNeedsSystemText);
    if (any_mode(next.auto_export) && stored_dir.empty())
      return base::refuse(base::RefusalKind::forbidden, kFolderFirstBySystemText);
  }
  if (auto valid = validate_export_settings(next.software); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_auto_export(next.auto_export); !valid) return std::unexpected(valid.error());
  if (!next.auto_export.dir.empty()) {
    if (auto folder = check_export_folder_to_save(next.auto_export.dir); !folder) return std::unexpected(folder.error());
  }

  if (auto put = db::upsert_app_setting(db, kSettingsKey, write_saved_settings(next)); !put)
    return base::refuse(base::RefusalKind::storage, std::string(kSettingsSaveFailedPrefix) + put.error());
  if (!any_mode(next.auto_export) || next.auto_export.dir.empty()) {
    auto reset = change_auto_export_status(db, [](AutoExportStatus& st) {
      st.status = kStatusIdle;
      st.detail.clear();
      st.pending_days.clear();
    });
    if (!reset) return std::unexpected(reset.error());
  }
  return next;
}

}  // namespace

base::Outcome<SavedSettings> save_punch_export_settings(db::Db& db, std::string_view body,
                                                        bool holds_system) {
  auto doc = json::parse(body);
  if (!doc) return base::refuse(base::RefusalKind::invalid_input, std::string(kBadSettingsPrefix) + doc.error());
  auto next = read_saved_settings(body);
  if (!next) return base::refuse_as(next.error(), std::string(kBadSettingsPrefix) + next.error().text);

  auto tx = db::Tx::immediate(db);
  if (!tx)
    return base::refuse(base::RefusalKind::storage, std::string(kSettingsSaveFailedPrefix) + tx.error().display());
  auto saved = store_checked(db, std::move(*next), has_auto_member(*doc), holds_system);
  if (!saved) return saved;
  if (auto c = tx->commit(); !c)
    return base::refuse(base::RefusalKind::storage, std::string(kSettingsSaveFailedPrefix) + c.error().display());
  punches::wake_after_settings_save();
  return saved;
}

base::Document punch_export_settings_api(const SavedSettings& settings, std::string_view source,
                                         const AutoExportStatus& status, json::Array devices) {
  json::Object options{{"date_formats", texts(kDateLayouts)},
                       {"devices", std::move(devices)},
                       {"excel_header", texts(kSpreadsheetHeader)},
                       {"fields", texts(kFieldLabels)},
                       {"separators", texts(kSeparatorLabels)},
                       {"skip_field", static_cast<unsigned>(kFieldSkip)},
                       {"time_formats", texts(kTimeLayouts)}};
  return base::answer_with_ok(
      true, json::Object{{"auto_status", auto_export_status_json(status)},
                         {"factory", export_settings_to_json(factory_export_settings())},
                         {"options", std::move(options)},
                         {"settings", json::Object{{"auto", auto_json(settings.auto_export)},
                                                   {"format", spelling(settings.format)},
                                                   {"software", export_settings_to_json(settings.software)}}},
                         {"source", source}});
}

base::Outcome<PunchExportState> read_punch_export_state(db::Db& db) {
  auto loaded = load_punch_export_settings(db);
  if (!loaded) return std::unexpected(loaded.error());
  PunchExportState out;
  out.status = load_auto_export_status(db);
  if (out.status.status.empty()) out.status.status = kStatusIdle;
  out.settings = *loaded ? (*loaded)->auto_export : default_auto_export_settings();
  out.enabled = *loaded && any_mode(out.settings) && !base::trim_space(out.settings.dir).empty();
  return out;
}

base::Outcome<base::Document> punch_export_status(db::Db& db) {
  auto state = read_punch_export_state(db);
  if (!state) return std::unexpected(std::move(state.error()));
  const AutoExportSettings& a = state->settings;
  const AutoExportStatus& st = state->status;
  auto list = [](const std::vector<std::string>& items) {
    json::Array out;
    for (const auto& t : items) out.emplace_back(t);
    return json::Value(std::move(out));
  };
  return base::answer_with_ok(true, json::Object{{"daily", a.daily},
                                                 {"daily_time", a.daily_time},
                                                 {"detail", st.detail},
                                                 {"dir", a.dir},
                                                 {"enabled", state->enabled},
                                                 {"interval", a.interval},
                                                 {"interval_minutes", static_cast<unsigned>(a.interval_minutes)},
                                                 {"last_files", list(st.last_files)},
                                                 {"last_ok_at", st.last_ok_at},
                                                 {"last_rows", st.last_rows},
                                                 {"last_run_at", st.last_run_at},
                                                 {"last_trigger", st.last_trigger},
                                                 {"pending_days", list(st.pending_days)},
                                                 {"realtime", a.realtime},
                                                 {"status", st.status}});
}

}  // namespace punch_export
