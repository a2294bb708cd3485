// The older server's event history: 100-byte records, each one short card-machine frame without
// its start and length bytes, the station it was filed under and the time it was received.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/events.h"

namespace legacy {

inline constexpr std::size_t kHistoryRecordBytes = 100;
inline constexpr std::size_t kMaxHistoryEvents = 1000000;

// The fields that tell one history event from another: the event time to the second, card,
// user position, node, function code and port, packed so that a million of them hash quickly.
struct EventKey {
  std::uint64_t time_and_port = 0;
  std::uint64_t card_user_node_code = 0;
  bool operator==(const EventKey&) const = default;
};
struct EventKeyHash {
  std::size_t operator()(const EventKey& k) const noexcept;
};
EventKey event_key(const protocol::EventRecord& e);

// Event key to the time the older server received the event, "YYYY-MM-DD HH:MM:SS".
using EventReceiptTimes = std::unordered_map<EventKey, std::string, EventKeyHash>;

// Events in record order. Never fails as a whole: every refused record counts towards one
// summary warning appended to `warnings` under `label`; the first receipt time of each event
// key is added to `receipt_times`. Repeats inside this data are dropped.
std::vector<protocol::EventRecord> decode_history_records(std::string_view data, std::string_view label,
                                                          std::vector<std::string>& warnings,
                                                          EventReceiptTimes& receipt_times);

struct HistoryEvent {
  std::uint8_t node = 0;
  std::uint8_t func_code = 0;
  int year = 2000;  // 2000 to 2099
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t port = 0;
  std::uint16_t user_no = 0;
  std::uint32_t card = 0;
};

// One record as the older server files it, without a receipt time.
std::array<std::uint8_t, kHistoryRecordBytes> encode_history_record(const HistoryEvent& e);

}  // namespace legacy
