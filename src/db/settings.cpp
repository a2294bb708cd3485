/*
 * Reads and writes single rows of the settings table and turns the program clock into the forms
 * that are stored: Unix seconds, local text and UTC text. The reader uses the connection's
 * statement cache, while the writer prepares its statement on each call.
 */
#include "db/settings.h"

#include <fmt/format.h>

#include "platform/clock.h"

namespace db {

Result<std::optional<std::string>> read_app_setting(Db& db, std::string_view key) {
  auto st = db.prepare_cached("SELECT value FROM app_settings WHERE key=?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind(1, Value(key)); !b) return std::unexpected(b.error());
  auto row = (*st)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  // A value that is not text comes back as an error. The string is copied out before the lease
  // ends and resets the statement.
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
  // A negative count cast to unsigned would turn into a huge number.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

std::string local_now_text() {
  auto t = platform::to_local(platform::wall_now());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string utc_now_text() {
  using namespace std::chrono;
  // Date and time of day come from one reading, so they cannot fall on different sides of
  // midnight. Flooring also keeps the time of day from going negative before 1970.
  auto now = floor<seconds>(platform::wall_now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss hms{now - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace db
