#include "punch_export/export_settings_rules.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "db/settings.h"
#include "devices/device_register.h"
#include "platform/folder_path.h"
#include "punch_export/export_settings_json.h"
#include "scheduler/scheduler.h"

namespace punch_export {
namespace {

constexpr std::size_t kMaxFieldsInOrder = 10;
constexpr std::uint8_t kLastFieldId = 28;
constexpr std::uint8_t kLastDateLayout = 20;
constexpr std::uint8_t kLastTimeLayout = 4;
constexpr std::uint8_t kLastSeparator = 12;
constexpr std::size_t kWeekdays = 7;
constexpr std::uint16_t kLastMinuteOfDay = 1439;
constexpr std::uint16_t kMaxVirtualNode = 9999;
constexpr std::size_t kMaxCustomChars = 64;
constexpr std::size_t kMaxFolderChars = 400;
constexpr std::uint16_t kMaxIntervalMinutes = 1440;

bool bad_file_name_text(std::string_view s) {
  return base::has_control_char(s) || s.find_first_of("\\/:*?\"<>|") != std::string_view::npos;
}

}  // namespace

base::Outcome<void> validate_export_settings(const ExportSettings& s) {
  if (s.date_format > kLastDateLayout) return base::refuse(base::RefusalKind::invalid_input, kBadDateFormatText);
  if (s.time_format > kLastTimeLayout) return base::refuse(base::RefusalKind::invalid_input, kBadTimeFormatText);
  if (s.separator > kLastSeparator) return base::refuse(base::RefusalKind::invalid_input, kBadSeparatorText);
  if (s.node_digits < 1 || s.node_digits > 4) return base::refuse(base::RefusalKind::invalid_input, kBadNodeDigitsText);
  if (s.order.size() > kMaxFieldsInOrder) return base::refuse(base::RefusalKind::invalid_input, kBadOrderText);
  for (std::uint8_t id : s.order)
    if (id > kLastFieldId) return base::refuse(base::RefusalKind::invalid_input, kBadOrderText);
  if (base::char_count(s.week_table) != kWeekdays) return base::refuse(base::RefusalKind::invalid_input, kBadWeekTableText);
  for (const Zone& z : s.zones)
    if (z[0] > kLastMinuteOfDay || z[1] > kLastMinuteOfDay) return base::refuse(base::RefusalKind::invalid_input, kBadZoneText);
  const std::string_view fixed = base::trim_space(s.fixed_file_name);
  if (bad_file_name_text(s.file_prefix) || bad_file_name_text(s.fixed_file_name) || fixed == "." || fixed == "..")
    return base::refuse(base::RefusalKind::invalid_input, kBadFileNameText);
  if (s.mobile_node < 1 || s.mobile_node > kMaxVirtualNode || s.correction_node < 1 ||
      s.correction_node > kMaxVirtualNode)
    return base::refuse(base::RefusalKind::invalid_input, kBadVirtualNodeText);
  for (std::string_view t : {std::string_view(s.leading), std::string_view(s.trailing), std::string_view(s.symbol),
                             std::string_view(s.file_prefix), std::string_view(s.fixed_file_name)})
    if (base::char_count(t) > kMaxCustomChars) return base::refuse(base::RefusalKind::invalid_input, kCustomTextTooLongText);
  for (const std::string& t : s.user_strings)
    if (base::char_count(t) > kMaxCustomChars) return base::refuse(base::RefusalKind::invalid_input, kCustomTextTooLongText);
  return {};
}

base::Outcome<void> validate_auto_export(const AutoExportSettings& a) {
  const std::string_view dir = base::trim_space(a.dir);
  if (a.realtime || a.daily || a.interval || !dir.empty()) {
    if (dir.empty()) return base::refuse(base::RefusalKind::invalid_input, kFolderNeededText);
    if (auto path = check_export_folder_path(dir); !path) return std::unexpected(path.error());
    if (a.realtime && a.interval) return base::refuse(base::RefusalKind::invalid_input, kChooseOneModeText);
  }
  if (!scheduler::is_valid_hhmm(a.daily_time)) return base::refuse(base::RefusalKind::invalid_input, kBadDailyTimeText);
  if (a.interval_minutes < 1 || a.interval_minutes > kMaxIntervalMinutes) return base::refuse(base::RefusalKind::invalid_input, kBadIntervalText);
  return {};
}

base::Outcome<std::string> check_export_folder_path(std::string_view text) {
  const std::string_view path = base::trim_space(text);
  if (path.empty()) return base::refuse(base::RefusalKind::invalid_input, kEmptyFolderText);
  if (base::char_count(path) > kMaxFolderChars) return base::refuse(base::RefusalKind::invalid_input, kFolderTooLongText);
  if (base::has_control_char(path)) return base::refuse(base::RefusalKind::invalid_input, kFolderControlCharText);
  if (!platform::is_absolute_host_path(path)) return base::refuse(base::RefusalKind::invalid_input, kFolderNotAbsoluteText);
  return std::string(path);
}

base::Outcome<std::string> check_export_folder(std::string_view text) {
  auto path = check_export_folder_path(text);
  if (!path) return path;
  if (auto in_the_way = platform::file_in_the_way(*path); in_the_way && in_the_way->is_the_folder)
    return base::refuse(base::RefusalKind::invalid_input, kFolderIsFileText);
  return path;
}

base::Outcome<std::string> check_export_folder_to_save(std::string_view text) {
  auto path = check_export_folder(text);
  if (!path) return path;
  // The nearest parent that exists decides whether the folder can ever be made.
  if (auto in_the_way = platform::file_in_the_way(*path))
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kParentIsFileText, in_the_way->path));
  return path;
}

base::Outcome<std::optional<SavedSettings>> load_punch_export_settings(db::Db& db) {
  auto stored = db::read_app_setting(db, kSettingsKey);
  if (!stored)
    return base::refuse(base::RefusalKind::storage, std::string(kSettingsReadFailedPrefix) + stored.error().display());
  if (!*stored) return std::optional<SavedSettings>{};
  auto saved = read_saved_settings(**stored);
  if (!saved || !validate_export_settings(saved->software) || !validate_auto_export(saved->auto_export))
    return std::optional<SavedSettings>{};
  return std::optional<SavedSettings>{std::move(*saved)};
}

}  // namespace punch_export
