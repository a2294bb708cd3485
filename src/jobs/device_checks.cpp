#include "jobs/device_checks.h"

#include <algorithm>

#include "protocol/device_params.h"
#include "protocol/persons.h"

namespace jobs {
namespace {

constexpr std::uint8_t kOccupiedMode = 64;
constexpr std::uint8_t kMaxLinkE = 64;
constexpr std::uint8_t kUnusedHoliday = 0xFF;
constexpr std::size_t kHolidayBlock = 240;
constexpr std::size_t kZoneBlock = 32;

bool blank_name(const protocol::NameField& name) {
  return std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b == 0x20; });
}

bool empty_e(const protocol::DeviceUserE& u) { return u.card_tag == 0 && u.pin == 0 && u.flags < kOccupiedMode; }

// The E record and name of one position, or the read's text.
base::Outcome<bool> read_empty_e(std::string_view address, std::uint8_t node, std::uint16_t position) {
  auto record = protocol::read_person_records(address, node, position, 1);
  if (!record) return base::refuse(base::RefusalKind::unavailable, record.error().message);
  auto name = protocol::read_aliases(address, node, position, 1);
  if (!name) return base::refuse(base::RefusalKind::unavailable, name.error().message);
  if (record->size() != 1 || name->size() != 1) return base::refuse(base::RefusalKind::unavailable, kClearReadCountText);
  return empty_e(record->front()) && blank_name(name->front());
}

}  // namespace

base::Outcome<bool> verify_slot_cleared(bool h_series, std::string_view address, std::uint8_t node,
                                        std::uint16_t position) {
  if (!h_series) return read_empty_e(address, node, position);
  auto record = protocol::read_device_user(address, node, position);
  if (!record) return base::refuse(base::RefusalKind::unavailable, record.error().message);
  return *record == protocol::DeviceUserH{};
}

bool clear_and_verify_slot(bool h_series, std::string_view address, std::uint8_t node, std::uint16_t position) {
  if (h_series) {
    auto cleared = protocol::clear_device_user_slot(address, node, position);
    return cleared && *cleared;
  }
  if (!protocol::clear_device_user(address, node, position)) return false;
  auto empty = read_empty_e(address, node, position);
  return empty && *empty;
}

base::Outcome<bool> holidays_match_device(std::string_view address, std::uint8_t node, bool h_series,
                                          const std::vector<timezones::MonthDay>& expected) {
  if (h_series) {
    auto bytes = protocol::read_device_eeprom(address, node, protocol::kHHolidayBase, kHolidayBlock);
    if (!bytes) return base::refuse(base::RefusalKind::unavailable, bytes.error().message);
    return *bytes == protocol::holiday_image_h(expected);
  }
  auto dates = protocol::read_device_holidays(address, node, static_cast<std::uint8_t>(protocol::kMaxHolidays));
  if (!dates) return base::refuse(base::RefusalKind::unavailable, dates.error().message);
  std::vector<timezones::MonthDay> held;
  for (const auto& d : *dates) {
    if (d.first == kUnusedHoliday && d.second == kUnusedHoliday) continue;
    held.push_back(d);
  }
  std::vector<timezones::MonthDay> want = expected;
  std::sort(held.begin(), held.end());
  std::sort(want.begin(), want.end());
  return held == want;
}

base::Outcome<bool> zone_matches_device(std::string_view address, std::uint8_t node, bool h_series,
                                        std::uint8_t zone_number, const timezones::Zone& expected) {
  const protocol::DeviceZone want = device_zone_of(expected);
  if (h_series) {
    const auto at = static_cast<std::uint16_t>(protocol::kHZoneBase + kZoneBlock * zone_number);
    auto bytes = protocol::read_device_eeprom(address, node, at, kZoneBlock);
    if (!bytes) return base::refuse(base::RefusalKind::unavailable, bytes.error().message);
    const auto block = protocol::encode_time_zone_block(want);
    return bytes->size() == kZoneBlock && std::equal(bytes->begin(), bytes->end(), block.begin());
  }
  auto held = protocol::read_device_time_zone(address, node, zone_number);
  if (!held) return base::refuse(base::RefusalKind::unavailable, held.error().message);
  return held->holiday_pass == want.holiday_pass && held->link == std::min(want.link, kMaxLinkE) &&
         held->level == want.level && held->days == want.days;
}

protocol::DeviceZone device_zone_of(const timezones::Zone& zone) {
  protocol::DeviceZone z;
  for (std::size_t i = 0; i < z.days.size(); ++i) z.days[i] = {zone.days[i].first, zone.days[i].second};
  z.link = zone.link;
  z.level = zone.level;
  z.holiday_pass = zone.holiday_pass;
  return z;
}

}  // namespace jobs
