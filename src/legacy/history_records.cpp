#include "legacy/history_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "protocol/frame.h"

namespace legacy {
namespace {

constexpr std::string_view kPartialRecord = "{}：長度不是 100-byte 的整數倍，只讀完整的記錄，結尾不完整的部分略過";
constexpr std::string_view kTooManyEvents = "{}：超過單次 1,000,000 筆上限，之後的事件略過";
constexpr std::string_view kFaultSummary = "{}：略過 {} 筆無法辨識的訊息（例如{}），其餘照常匯入";
constexpr std::string_view kFirstFault = "第 {} 筆{}";
constexpr std::string_view kUnsupportedKind = "訊息類型不支援";
constexpr std::string_view kBadLength = "控制器訊息長度無效";
constexpr std::string_view kBadChecksum = "事件校驗失敗";
constexpr std::string_view kTooFewFields = "事件欄位不足";
constexpr std::string_view kStationMismatch = "事件站號與記錄索引不符";
constexpr std::string_view kBadTime = "事件時間無效";
constexpr std::string_view kReceiptTemplate = "{:04}-{:02}-{:02} {:02}:{:02}:{:02}";

constexpr std::size_t kLengthByte = 0;
constexpr std::size_t kReceiptSecond = 79;
constexpr std::size_t kReceiptMinute = 80;
constexpr std::size_t kReceiptHour = 81;
constexpr std::size_t kReceiptDay = 83;
constexpr std::size_t kReceiptMonth = 84;
constexpr std::size_t kReceiptYear = 85;
constexpr std::size_t kFiledNode = 96;
constexpr std::size_t kUnreadMarker = 97;
constexpr std::size_t kMessageType = 98;
constexpr std::uint8_t kMinLength = 4;
constexpr std::uint8_t kMaxLength = 96;
constexpr std::uint8_t kWrittenMarker = 100;
constexpr std::uint8_t kCardMachineMessage = 1;
constexpr std::uint8_t kMaxYearByte = 99;
constexpr std::size_t kEventDataBytes = 25;

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_length(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool valid_date(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}

bool valid_event_time(const protocol::EventRecord& e) {
  // Card machines send two-digit years; a larger byte would give a three-digit year text.
  return e.year <= kMaxYearByte && valid_date(2000 + e.year, e.month, e.day) && e.hour <= 23 && e.minute <= 59 &&
         e.second <= 59;
}

}  // namespace

EventKey event_key(const protocol::EventRecord& e) {
  auto u = [](auto v) { return static_cast<std::uint64_t>(v); };
  return {u(e.door) << 48 | u(e.year) << 40 | u(e.month) << 32 | u(e.day) << 24 | u(e.hour) << 16 | u(e.minute) << 8 |
              u(e.second),
          u(e.card_tag) << 32 | u(e.user_no) << 16 | u(e.node) << 8 | u(e.func_code)};
}

std::size_t EventKeyHash::operator()(const EventKey& k) const noexcept {
  std::uint64_t h = k.time_and_port * 0x9E3779B97F4A7C15ull ^ k.card_user_node_code;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h);
}

std::vector<protocol::EventRecord> decode_history_records(std::string_view data, std::string_view label,
                                                          std::vector<std::string>& warnings,
                                                          EventReceiptTimes& receipt_times) {
  std::vector<protocol::EventRecord> events;
  if (data.size() % kHistoryRecordBytes != 0) warnings.push_back(fmt::format(kPartialRecord, label));
  std::unordered_set<EventKey, EventKeyHash> taken;
  std::size_t faults = 0;
  std::string first_fault;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::size_t records = data.size() / kHistoryRecordBytes;
  taken.reserve(std::min(records, kMaxHistoryEvents));
  std::array<std::uint8_t, kMaxLength + 2> frame{};
  for (std::size_t i = 0; i < records; ++i) {
    if (events.size() > kMaxHistoryEvents - 1) {
      warnings.push_back(fmt::format(kTooManyEvents, label));
      break;
    }
    const std::uint8_t* r = bytes + i * kHistoryRecordBytes;
    if (std::all_of(r, r + kHistoryRecordBytes, [](std::uint8_t b) { return b == 0; })) continue;
    std::string_view fault;
    std::optional<protocol::EventRecord> event;
    if (r[kMessageType] == 0) continue;
    if (r[kMessageType] != kCardMachineMessage) {
      fault = kUnsupportedKind;
    } else if (r[kLengthByte] < kMinLength || r[kLengthByte] > kMaxLength) {
      fault = kBadLength;
    } else {
      const std::uint8_t length = r[kLengthByte];
      frame[0] = protocol::kShortStart;
      frame[1] = length;
      frame[2] = 0x00;
      std::copy(r + 1, r + length, frame.begin() + 3);
      auto decoded = protocol::decode_short_frame(protocol::ByteView(frame.data(), length + 2u));
      if (!decoded) {
        fault = kBadChecksum;
      } else if (event = protocol::parse_event_record(*decoded); !event) {
        fault = kTooFewFields;
      } else if (event->node < 1 || event->node > 254 || event->node != r[kFiledNode]) {
        fault = kStationMismatch;
      } else if (!valid_event_time(*event)) {
        fault = kBadTime;
      }
    }
    if (!fault.empty()) {
      if (faults++ == 0) first_fault = fmt::format(kFirstFault, i + 1, fault);
      continue;
    }
    const EventKey key = event_key(*event);
    if (!taken.insert(key).second) continue;
    const int ry = 2000 + r[kReceiptYear];
    if (valid_date(ry, r[kReceiptMonth], r[kReceiptDay]) && r[kReceiptHour] < 24 && r[kReceiptMinute] < 60 &&
        r[kReceiptSecond] < 60 && !receipt_times.contains(key)) {
      receipt_times.emplace(key, fmt::format(kReceiptTemplate, ry, r[kReceiptMonth], r[kReceiptDay],
                                                            r[kReceiptHour], r[kReceiptMinute], r[kReceiptSecond]));
    }
    events.push_back(*event);
  }
  if (faults > 0) warnings.push_back(fmt::format(kFaultSummary, label, faults, first_fault));
  return events;
}

std::array<std::uint8_t, kHistoryRecordBytes> encode_history_record(const HistoryEvent& e) {
  std::array<std::uint8_t, kEventDataBytes> data{};
  const std::chrono::year_month_day date{std::chrono::year(e.year), std::chrono::month(e.month),
                                         std::chrono::day(e.day)};
  const std::chrono::weekday wd{std::chrono::sys_days(date)};
  data[0] = e.node;
  data[1] = e.second;
  data[2] = e.minute;
  data[3] = e.hour;
  data[4] = static_cast<std::uint8_t>(wd.c_encoding() + 1);
  data[5] = e.day;
  data[6] = e.month;
  data[7] = static_cast<std::uint8_t>(e.year - 2000);
  data[8] = e.port;
  data[9] = static_cast<std::uint8_t>(e.user_no >> 8);
  data[10] = static_cast<std::uint8_t>(e.user_no);
  data[15] = static_cast<std::uint8_t>(e.card >> 24);
  data[16] = static_cast<std::uint8_t>(e.card >> 16);
  data[19] = static_cast<std::uint8_t>(e.card >> 8);
  data[20] = static_cast<std::uint8_t>(e.card);
  const protocol::Bytes frame = protocol::encode_short_frame(0x00, e.func_code, data);
  std::array<std::uint8_t, kHistoryRecordBytes> record{};
  record[kLengthByte] = frame[1];
  std::copy(frame.begin() + 3, frame.end(), record.begin() + 1);
  record[kFiledNode] = e.node;
  record[kUnreadMarker] = kWrittenMarker;
  record[kMessageType] = kCardMachineMessage;
  return record;
}

}  // namespace legacy
