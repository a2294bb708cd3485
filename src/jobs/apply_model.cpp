/*
 * Translates item kinds and states to and from their stored texts, and keeps the record of which
 * shared content a card machine was last proven to hold. config_fingerprint describes the
 * computer's side, config_differs compares such a fingerprint with the stored one, and
 * record_config_applied replaces the stored one after a matching read-back. The tables here are
 * constant, and the lasting state lives in the database. Database failures pass to the caller,
 * except in find_live_device.
 */
#include "jobs/apply_model.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "db/settings.h"
#include "platform/clock.h"
#include "timezones/content_fingerprints.h"

namespace jobs {
namespace {

constexpr std::string_view kTimezonesKind = "timezones";
constexpr std::string_view kHolidaysKind = "holidays";

struct KindRow {
  ApplyItemKind kind;
  std::string_view text;
  std::string_view label;
};
// The second column is what apply_items stores, searched in both directions by kind_text and
// parse_item_kind. Changing a text makes rows already stored under the old one parse as no kind.
constexpr std::array<KindRow, 7> kKinds{{
    {ApplyItemKind::person, "person", ""},
    {ApplyItemKind::clear, "clear", "移除已刪除的人員"},
    {ApplyItemKind::purge, "purge", "清除卡機上軟體沒有的人"},
    {ApplyItemKind::clock, "clock", "卡機時鐘"},
    {ApplyItemKind::timezones, "timezones", "通行時段"},
    {ApplyItemKind::holidays, "holidays", "假日表"},
    {ApplyItemKind::lift, "lift", "電梯樓層"},
}};

// Indexed by the numeric value of ApplyItemState, so the order must follow the enum exactly:
// offline_wait is 7 and finds the eighth text. A state added in one place alone shifts or overruns
// the lookup.
constexpr std::array<std::string_view, 10> kStates{"queued",  "running", "verified",     "failed",    "review",
                                                   "skipped", "paused",  "offline_wait", "cancelled", "resolved"};

}  // namespace

std::string_view kind_text(ApplyItemKind kind) {
  for (const auto& row : kKinds) {
    if (row.kind == kind) return row.text;
  }
  return {};
}

std::optional<ApplyItemKind> parse_item_kind(std::string_view text) {
  for (const auto& row : kKinds) {
    if (row.text == text) return row.kind;
  }
  return std::nullopt;
}

std::string_view kind_label(ApplyItemKind kind) {
  for (const auto& row : kKinds) {
    if (row.kind == kind) return row.label;
  }
  return {};
}

std::string_view state_text(ApplyItemState state) { return kStates[static_cast<std::size_t>(state)]; }

db::Result<std::string> config_fingerprint(db::Db& db, std::string_view kind) {
  if (kind == kTimezonesKind) {
    auto zones = timezones::load_time_zones(db);
    if (!zones) return std::unexpected(zones.error());
    return timezones::time_zone_fingerprint(*zones);
  }
  if (kind == kHolidaysKind) {
    auto dates = timezones::upcoming_holiday_dates(db);
    if (!dates) return std::unexpected(dates.error());
    return timezones::holiday_fingerprint(*dates);
  }
  return std::string(kind);
}

db::Result<bool> config_differs(db::Db& db, std::string_view device_key, std::string_view kind,
                                std::string_view fingerprint) {
  auto stored = db.query_text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind=?2",
                              device_key, kind);
  if (!stored) return std::unexpected(stored.error());
  // No stored row counts as different, and testing that first keeps the second half from reading
  // an absent value.
  return !*stored || **stored != fingerprint;
}

db::Result<int> record_config_applied(db::Db& db, std::string_view device_key, std::string_view kind,
                                      std::string_view fingerprint) {
  // Keeps one row per card machine and kind: a repeat replaces the fingerprint and the time
  // instead of adding a row. The conflict clause relies on a unique key over device_key and kind.
  return db.run(
      "INSERT INTO device_config_applied(device_key,kind,fingerprint,verified_at) VALUES(?1,?2,?3,?4) "
      "ON CONFLICT(device_key,kind) DO UPDATE SET fingerprint=excluded.fingerprint,verified_at=excluded.verified_at",
      device_key, kind, fingerprint, db::utc_now_text());
}

std::optional<devices::ActiveDevice> find_live_device(db::Db& db, std::string_view device_key) {
  auto active = devices::list_active_devices(db);
  if (!active) return std::nullopt;
  return devices::find_active_device(*active, device_key);
}

std::optional<std::int64_t> device_clock_offset(const protocol::ClockRecord& clock) {
  auto t = protocol::parse_device_time(clock);
  if (!t) return std::nullopt;
  const platform::LocalTime now = platform::local_now();
  // Whole days are counted apart from the seconds so that midnight does not distort the result.
  // With the device at 00:00:05 on the next day and the host at 23:59:58, days is 1 and the offset
  // is 86400 + 5 - 86398 = 7 seconds ahead.
  const std::chrono::sys_days device_day{t->date};
  const std::chrono::sys_days host_day{std::chrono::year_month_day{
      std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
      std::chrono::day{static_cast<unsigned>(now.day)}}};
  const std::int64_t days = (device_day - host_day).count();
  const std::int64_t host_seconds = now.hour * 3600 + now.minute * 60 + now.second;
  return days * 86400 + static_cast<std::int64_t>(t->seconds_of_day) - host_seconds;
}

}  // namespace jobs
