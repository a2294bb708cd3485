/*
 * Reads and writes the update settings as text in the application settings, with no cache in
 * between. Both writes of save_update_settings go through write_update_setting, which turns a
 * database error into a storage refusal but does not check the value.
 */
#include "update/update_settings.h"

#include "base/parse.h"
#include "db/settings.h"
#include "scheduler/scheduler.h"

namespace update {

db::Result<UpdateSettings> read_update_settings(db::Db& db) {
  auto mode = db::read_app_setting(db, kModeKey);
  if (!mode) return std::unexpected(mode.error());
  auto window = db::read_app_setting(db, kWindowKey);
  if (!window) return std::unexpected(window.error());
  // Defaults replace only missing keys; a stored empty mode stays empty.
  return UpdateSettings{mode->value_or(std::string(kDefaultMode)), window->value_or(std::string(kDefaultWindow))};
}

base::Outcome<void> save_update_settings(db::Db& db, std::string_view mode, std::string_view window) {
  if (mode != kModeAuto && mode != kModeManual && mode != kModeOff)
    return base::refuse(base::RefusalKind::invalid_input, kBadModeText);
  if (!scheduler::is_valid_hhmm(window)) return base::refuse(base::RefusalKind::invalid_input, kBadWindowText);
  if (auto w = write_update_setting(db, kModeKey, mode); !w) return w;
  return write_update_setting(db, kWindowKey, window);
}

base::Outcome<void> write_update_setting(db::Db& db, std::string_view key, std::string_view value) {
  if (auto w = db::upsert_app_setting(db, key, value); !w) return base::refuse(base::RefusalKind::storage, w.error());
  return {};
}

std::uint64_t read_setting_u64(db::Db& db, std::string_view key) {
  auto v = db::read_app_setting(db, key);
  // A caller cannot tell a stored 0 from a missing value or a failed read.
  if (!v || !*v) return 0;
  return base::parse_u64(**v).value_or(0);
}

}  // namespace update
