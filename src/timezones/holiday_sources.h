// A year's national holidays and make-up working days, proposed for the holiday calendar: from
// two public open-data calendars, or from the list the program carries when they cannot be
// reached or the user asks for offline data. Nothing is stored.
#pragma once

#include <string>
#include <vector>

#include "base/parse.h"

namespace timezones {

// Sends both sources to this origin (scheme, host and port) in place of their own hosts, their
// paths kept: tests point it at a local fake.
inline constexpr const char* kHolidaySourceOriginEnv = "ORVI_ACCESS_HOLIDAY_SOURCE_ORIGIN";

struct NationalItem {
  base::Date date;
  std::string name;  // at most 40 characters
};

struct NationalHolidays {
  std::string source;  // which source answered
  std::vector<NationalItem> holidays;
  std::vector<NationalItem> workdays;
};

// The year's days (2000 to 2099): online first when `online`, else the built-in list only; the
// refusal text when no source has the year.
base::Outcome<NationalHolidays> national_holidays(int year, bool online);

}  // namespace timezones
