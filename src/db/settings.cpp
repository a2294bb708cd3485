#include "db/settings.h"

#include "platform/clock.h"

namespace db {

Result<std::optional<std::string>> read_app_setting(Db& db, std::string_view key) {
  auto st = db.prepare_cached("SELECT value FROM app_settings WHERE key=?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind(1, Value(key)); !b) return std::unexpected(b.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return (*st)->checked_text(0);
}

std::expected<void, std::string> upsert_app_setting(Db& db, std::string_view key, std::string_view value) {
  auto r = db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                  key, value);
  if (!r) return std::unexpected(r.error().display());
  return {};
}

std::uint64_t unix_now() {
  auto since_epoch = platform::wall_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace db
