// The two reply layouts of a card machine's event queue: the event record and the queue status,
// with the names of events by function code and the text forms of an event.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/frame.h"

namespace protocol {

// A parsed event. No field is range-checked: a record with month 13 parses.
struct EventRecord {
  std::uint32_t card_tag = 0;  // data bytes 15, 16, 19, 20, most significant first
  std::uint16_t user_no = 0;   // data bytes 9-10, big-endian
  std::uint8_t node = 0;
  std::uint8_t year = 0;  // two digits (year - 2000)
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t weekday = 0;  // 1 Sunday ... 7 Saturday
  std::uint8_t door = 0;
  std::uint8_t func_code = 0;    // the frame's second head byte
  std::uint8_t detail_code = 0;  // data byte 12 (power-saver sub-event of code 49)
  bool operator==(const EventRecord&) const = default;
};

// The queue status reply: three 24-bit counters and six bytes carried along unread.
struct QueueStatus {
  std::uint32_t event_count = 0;
  std::uint32_t inPtr = 0;
  std::uint32_t outPtr = 0;
  std::array<std::uint8_t, 6> rest{};
  bool operator==(const QueueStatus&) const = default;
};

// None when the data holds fewer than 21 bytes. The destination byte is not looked at.
std::optional<EventRecord> parse_event_record(const DeviceFrame& frame);
// None unless destination 0x00, reply code 0x03 and exactly 15 data bytes.
std::optional<QueueStatus> parse_queue_status(const DeviceFrame& frame);

// "類別｜說明" by function code; every code without a name is "其他事件".
std::string_view event_name(std::int64_t func_code);
// event_name, except that code 49 is told by its detail code (0 off, 1 on, else card in/out).
std::string_view event_label(std::uint8_t func_code, std::uint8_t detail_code);

std::string event_date_text(const EventRecord& e);      // "2024-03-07"
std::string event_time_text(const EventRecord& e);      // "08:05"
std::string event_datetime_text(const EventRecord& e);  // "2024-03-07 08:05:09"
// "2024-03-07 08:05:09 | node   7 | user    42 | card 1:57920 | 允許｜刷卡 (0x0B)"
std::string event_text(const EventRecord& e);


}  // namespace protocol
