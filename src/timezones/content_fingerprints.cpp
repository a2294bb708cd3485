/*
 * Renders zones or month-day pairs as bracketed text, puts that kind's prefix before it and hashes
 * the whole. The lists are hashed in the order given, so equal contents compare equal only when
 * callers keep that order fixed.
 */
#include "timezones/content_fingerprints.h"

#include <fmt/format.h>

#include "crypto/sha256.h"

namespace timezones {
namespace {

constexpr std::string_view kTimeZonePrefix = "tz-v1|";
constexpr std::string_view kHolidayPrefix = "hol-v2|";

// An empty list gives "[]".
template <class Item>
std::string list_text(const std::vector<Item>& items, std::string (*one)(const Item&)) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += one(items[i]);
  }
  return out + "]";
}

std::string period_text(const DayPeriod& p) { return fmt::format("({}, {})", p.first, p.second); }

// The zone's name is left out, so renaming a zone keeps its fingerprint. Spacing and field order
// are part of the hashed text: altering them changes every fingerprint that covers a zone.
std::string zone_text(const Zone& z) {
  const std::vector<DayPeriod> days(z.days.begin(), z.days.end());
  return fmt::format("({}, TimeZone {{ holiday_pass: {}, link: {}, level: {}, days: {} }})", z.idx,
                     z.holiday_pass ? "true" : "false", z.link, z.level, list_text(days, period_text));
}

std::string month_day_text(const MonthDay& d) { return fmt::format("({}, {})", d.first, d.second); }

}  // namespace

std::string time_zone_fingerprint(const std::vector<Zone>& zones) {
  return crypto::sha256_short_hex(std::string(kTimeZonePrefix) + list_text(zones, zone_text));
}

std::string holiday_fingerprint(const std::vector<MonthDay>& dates) {
  return crypto::sha256_short_hex(std::string(kHolidayPrefix) + list_text(dates, month_day_text));
}

}  // namespace timezones
