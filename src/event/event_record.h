// A card-machine event as the event reply carries it, and the date and time texts made from it.
#pragma once

#include <cstdint>
#include <string>

namespace event {

// All fields as the card machine reports them; none is range-checked (month 13 is kept).
struct EventRecord {
  std::uint32_t card_tag = 0;  // 0 and 4294967295 mean no card
  std::uint16_t user_no = 0;   // 65535 when the machine reports no person
  std::uint8_t node = 0;
  std::uint8_t year = 0;  // of the century
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t weekday = 0;
  std::uint8_t door = 0;
  std::uint8_t func_code = 0;
  std::uint8_t detail_code = 0;  // the power-saver sub-event of code 49
};

// "20YY-MM-DD", "HH:MM" and "20YY-MM-DD hh:mm:ss", two digits per field.
std::string event_date_text(const EventRecord& e);
std::string event_time_text(const EventRecord& e);
std::string event_datetime_text(const EventRecord& e);

}  // namespace event
