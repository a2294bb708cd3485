#include "update/update_settings.h"

#include "base/parse.h"
#include "db/settings.h"
#include "scheduler/scheduler.h"

namespace update {

std::expected<UpdateSettings, std::string> read_update_settings(db::Db& db) {
  auto mode = db::read_app_setting(db, kModeKey);
  if (!mode) return std::unexpected(mode.error().display());
  auto window = db::read_app_setting(db, kWindowKey);
  if (!window) return std::unexpected(window.error().display());
  return UpdateSettings{mode->value_or(std::string(kDefaultMode)), window->value_or(std::string(kDefaultWindow))};
}

std::expected<void, std::string> save_update_settings(db::Db& db, std::string_view mode, std::string_view window) {
  if (mode != kModeAuto && mode != kModeManual && mode != kModeOff) return std::unexpected(std::string(kBadModeText));
  if (!scheduler::is_valid_hhmm(window)) return std::unexpected(std::string(kBadWindowText));
  if (auto w = write_update_setting(db, kModeKey, mode); !w) return w;
  return write_update_setting(db, kWindowKey, window);
}

std::expected<void, std::string> write_update_setting(db::Db& db, std::string_view key, std::string_view value) {
  return db::upsert_app_setting(db, key, value);
}

std::uint64_t read_setting_u64(db::Db& db, std::string_view key) {
  auto v = db::read_app_setting(db, key);
  if (!v || !*v) return 0;
  return base::parse_u64(**v).value_or(0);
}

}  // namespace update
