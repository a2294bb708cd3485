// One installation of the older software (its client and server folders, the registry's polling
// areas, or copies of its files sent by the console) read into one import plan, with every left-out
// item explained and a fingerprint over every byte read. Reads only: nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "legacy/history_records.h"
#include "legacy/install_files.h"
#include "legacy/zone_files.h"
#include "protocol/events.h"

namespace legacy_migration {

// A first or last day of the scan as sent: none when not sent (the form leaves a blank one out),
// else the day (YYYY-MM-DD, a real date of the years 1900 to 2100) or its unread text.
using ScanDay = std::optional<base::Sent<base::Date>>;
ScanDay read_scan_day(const std::optional<std::string>& text);
// "YYYY-MM-DD" of the day (an unread one as sent); none when not sent.
std::optional<std::string> scan_day_text(const ScanDay& day);

struct LegacyScanRequest {
  std::string client_dir;
  std::string server_dir;
  std::optional<std::string> users_override;
  std::optional<std::string> punches_override;
  std::optional<std::string> zones_override;  // hexadecimal text of a file
  std::optional<std::string> holidays_override;
  std::optional<std::string> special_holidays_override;
  std::optional<std::string> messages_override;  // hexadecimal text of history records
  ScanDay date_from, date_to;
};

struct LegacyDroppedCard {
  std::string card;
  std::uint32_t user_no = 0;
  std::uint32_t owner = 0;
  bool operator==(const LegacyDroppedCard&) const = default;
};

struct LegacyImportPlan {
  std::string people_text;
  std::string punch_text;
  std::string fingerprint;  // 64 lowercase hexadecimal digits
  std::string client_dir;
  std::string server_dir;
  std::vector<std::string> days;
  std::vector<std::string> other_files;
  std::vector<std::string> empty_settings;
  std::vector<legacy::LegacyZone> time_zones;
  std::vector<legacy::MonthDay> holidays;
  std::vector<legacy::MonthDay> special_holidays;
  std::vector<protocol::EventRecord> events;
  std::vector<legacy::LegacyDoorGroup> groups;
  std::vector<std::string> skipped;
  std::vector<std::string> adjusted;
  std::vector<legacy::LegacyController> controllers;
  std::vector<legacy::LegacyController> unbound_controllers;
  std::vector<LegacyDroppedCard> dropped_cards;
  legacy::EventReceiptTimes event_receipt_times;
  std::map<std::uint16_t, std::string> door_names;
  std::map<std::uint16_t, std::string> alias_by_position;
  std::uint64_t message_records = 0;
  // The highest user position of the people table as the scan read it, before the fitting drops
  // rows (among them those above the user capacity); none when the table names no positions.
  std::optional<std::uint32_t> source_max_user_no;
};

// The plan, or the error text of an invalid date range (then nothing is read). The polling
// areas' connection texts come from the registry.
base::Outcome<LegacyImportPlan> scan_legacy_folders(const LegacyScanRequest& request);

// The same with the connection texts from `read_area`.
base::Outcome<LegacyImportPlan> scan_legacy_folders(const LegacyScanRequest& request,
                                                    const legacy::AreaConnectionReader& read_area);

}  // namespace legacy_migration
