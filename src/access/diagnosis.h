// The read-only access diagnosis: from the system's own data, check by check, whether a person
// could pass one door of one card machine at one minute. Nothing is sent to a card machine and
// nothing is written; every line says only what the stored settings imply.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"

namespace access_rights {

inline constexpr std::string_view kDiagnosisOk = "ok";
inline constexpr std::string_view kDiagnosisBlocked = "blocked";
inline constexpr std::string_view kDiagnosisUnknown = "unknown";

struct DiagnosisItem {
  std::string_view status;  // one of the three above
  std::string label;
  std::string detail;
};

// A local minute as the console names it.
struct LocalMinute {
  std::chrono::year_month_day date;
  int minute = 0;  // of the day, 0 to 1439
};

// "YYYY-MM-DDTHH:MM" (year, month and day as the calendar parser reads them, hour and minute
// of one or two digits), no seconds; none otherwise.
std::optional<LocalMinute> parse_local_minute(std::string_view text);
// "YYYY-MM-DDTHH:MM".
std::string format_local_minute(const LocalMinute& at);

struct DiagnosisQuery {
  std::uint32_t user_no = 0;  // 1 to 65535
  std::string device;         // a device key, possibly empty or unknown
  int door = 1;               // 1 to 16
  LocalMinute at;
};

// What the reader can do about one cause, in words that name the zone, the door group or the card
// machine. `fix` names the page that cures it: "person", "zone", "group", "devices" or "apply",
// with the zone number or group id and its name where it opens one of them.
struct DiagnosisAdvice {
  std::string cause;
  std::string todo;
  std::string_view fix;
  std::int64_t id = 0;
  std::string name;
};

struct Diagnosis {
  std::string name;  // empty when the person is not found
  std::vector<DiagnosisItem> items;
  // Every cause that blocks, in the order of the lines; else the likeliest one the lines leave
  // open; else one that says the settings allow passage and how to write them again.
  std::vector<DiagnosisAdvice> advice;
};

// The result lines in their fixed order; a failed read abandons them all.
db::Result<Diagnosis> diagnose_access(db::Db& db, const DiagnosisQuery& q);

// The choices a diagnosis can be asked for: every person by position, and the card machines in
// current use in the order given.
struct DiagnosisPerson {
  std::int64_t user_no = 0;
  std::string name;
};
struct DiagnosisDevice {
  std::string key;
  std::string name;  // "站號 {node}" when its row cannot be read
  int node = 0;
  bool retired = false;
};
db::Result<std::vector<DiagnosisPerson>> list_diagnosis_people(db::Db& db);
std::vector<DiagnosisDevice> describe_diagnosis_devices(db::Db& db, const std::vector<devices::ActiveDevice>& active);

}  // namespace access_rights
