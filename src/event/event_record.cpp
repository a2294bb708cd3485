/*
 * Pads each field to at least two digits without a range check, so year 5 with month 13 begins
 * "2005-13"; the weekday is not used.
 */
#include "event/event_record.h"

#include <fmt/format.h>

namespace event {

std::string event_date_text(const EventRecord& e) {
  return fmt::format("20{:02}-{:02}-{:02}", e.year, e.month, e.day);
}

std::string event_time_text(const EventRecord& e) { return fmt::format("{:02}:{:02}", e.hour, e.minute); }

std::string event_datetime_text(const EventRecord& e) {
  return fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", e.year, e.month, e.day, e.hour, e.minute, e.second);
}

}  // namespace event
