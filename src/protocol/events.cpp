/*
 * Turns raw card-machine replies into event and queue-status structs, and events into Chinese
 * labels and log text. The parsers check the size first and then copy bytes out by fixed position,
 * so that test is what keeps the indexing in bounds. For output, event_text joins the date and
 * time text, the card text and event_label, which falls back to event_name and its table. Nothing
 * here keeps state between calls, and the name functions return views of string literals, so their
 * results stay valid for the whole run.
 */
#include "base/parse.h"
#include "protocol/events.h"

#include <fmt/format.h>

#include "protocol/reply_check.h"

namespace protocol {
namespace {

constexpr std::string_view kOtherEvent = "其他事件";

// Names of function codes 0-59; empty entries are kOtherEvent.
constexpr std::string_view kEventNames[60] = {
    "拒絕｜卡片代碼不符",        // 0
    "拒絕｜使用者密碼錯誤",      // 1
    "拒絕｜密碼錯誤過多，鍵盤鎖定",  // 2
    "拒絕｜卡片無效",            // 3
    "拒絕｜不在通行時段",        // 4
    "拒絕｜沒有此門權限",        // 5
    "拒絕｜卡片已過期",          // 6
    "拒絕｜超過通行次數",        // 7
    "拒絕｜開門密碼錯誤",        // 8
    "警報｜脅迫按鈕觸發",        // 9
    "允許｜刷卡及密碼",          // 10
    "允許｜刷卡",                // 11
    "操作｜遠端開門",            // 12
    "操作｜遠端關門",            // 13
    "保全｜啟用",                // 14
    "保全｜解除",                // 15
    "出門｜按鈕已按下",          // 16
    "警報｜控制器警報觸發",      // 17
    {},                          // 18
    {},                          // 19
    "設備｜電源中斷",            // 20
    "警報｜脅迫警報",            // 21
    "求助｜警衛求助",            // 22
    "允許｜清潔人員通行",        // 23
    "設備｜電源恢復",            // 24
    "故障｜門鎖操作失敗",        // 25
    "設備｜讀卡機恢復",          // 26
    "求助｜求助按鈕觸發",        // 27
    "允許｜輸入密碼",            // 28
    "設備｜感應訊號觸發",        // 29
    {},                          // 30
    "設備｜副讀卡機離線",        // 31
    "設備｜副讀卡機上線",        // 32
    "設定｜使用者密碼已變更",    // 33
    "設定｜使用者密碼變更失敗",  // 34
    "自動開門｜開始",            // 35
    "自動開門｜結束",            // 36
    "保全｜自動解除",            // 37
    "保全｜自動啟用",            // 38
    "允許｜指紋或指靜脈",        // 39
    "拒絕｜指紋辨識失敗",        // 40
    {}, {}, {}, {}, {}, {}, {}, {},  // 41-48
    "節電器｜插拔卡",            // 49
    {}, {}, {}, {}, {}, {},      // 50-55
    "拒絕｜指紋辨識錯誤",        // 56
    {}, {},                      // 57-58
    "拒絕｜門開啟時禁止刷卡",    // 59
};

constexpr std::uint8_t kPowerSaver = 49;
constexpr std::size_t kQueueStatusData = 15;

// Reads three bytes from `at` without a bounds check, so the caller must have tested the size.
// Bytes 00 01 2C give 300.
std::uint32_t be24(const Bytes& d, std::size_t at) {
  return std::uint32_t{d[at]} << 16 | std::uint32_t{d[at + 1]} << 8 | d[at + 2];
}

}  // namespace

std::optional<EventRecord> parse_event_record(const DeviceFrame& frame) {
  const Bytes& d = frame.data;
  // Byte 20 is the highest one read below, hence the minimum; longer data still parses and its
  // tail is ignored.
  if (d.size() < kEventMinData) return std::nullopt;
  EventRecord e;
  e.node = d[0];
  e.second = d[1];
  e.minute = d[2];
  e.hour = d[3];
  e.weekday = d[4];
  e.day = d[5];
  e.month = d[6];
  e.year = d[7];
  e.door = d[8];
  e.user_no = static_cast<std::uint16_t>(d[9] << 8 | d[10]);
  e.detail_code = d[12];
  // Bytes 17 and 18 lie between the two halves and are left out. With 00 01 at 15-16 and E2 40 at
  // 19-20 the tag is 0x0001E240, or 123456.
  e.card_tag = std::uint32_t{d[15]} << 24 | std::uint32_t{d[16]} << 16 | std::uint32_t{d[19]} << 8 | d[20];
  e.func_code = frame.code();
  return e;
}

std::optional<QueueStatus> parse_queue_status(const DeviceFrame& frame) {
  const Bytes& d = frame.data;
  // An exact size, unlike the minimum for events: three 3-byte counters and the six bytes kept in
  // rest make 15.
  if (frame.destination() != 0x00 || frame.code() != kReplyData || d.size() != kQueueStatusData) return std::nullopt;
  QueueStatus q;
  q.event_count = be24(d, 0);
  q.inPtr = be24(d, 3);
  q.outPtr = be24(d, 6);
  for (std::size_t i = 0; i < q.rest.size(); ++i) q.rest[i] = d[9 + i];
  return q;
}

// The range test has to come before the table lookup, since a negative or large code would index
// outside the array.
std::string_view event_name(std::int64_t func_code) {
  // Stored codes are read back as integers of any value; only 0-59 have names.
  if (func_code < 0 || func_code >= static_cast<std::int64_t>(std::size(kEventNames)) || kEventNames[func_code].empty())
    return kOtherEvent;
  return kEventNames[func_code];
}

std::string_view event_label(std::uint8_t func_code, std::uint8_t detail_code) {
  if (func_code != kPowerSaver) return event_name(func_code);
  switch (detail_code) {
    case 0: return "節電器｜關閉";
    case 1: return "節電器｜啟動";
    default: return event_name(kPowerSaver);
  }
}

// The width is a minimum, not a limit: year 24 gives 2024, but a raw year byte of 124 gives 20124.
std::string event_date_text(const EventRecord& e) { return fmt::format("20{:02}-{:02}-{:02}", e.year, e.month, e.day); }

std::string event_time_text(const EventRecord& e) { return fmt::format("{:02}:{:02}", e.hour, e.minute); }

std::string event_datetime_text(const EventRecord& e) {
  return fmt::format("{} {:02}:{:02}:{:02}", event_date_text(e), e.hour, e.minute, e.second);
}

std::string event_text(const EventRecord& e) {
  return fmt::format("{} | node {:>3} | user {:>5} | card {} | {} (0x{:02X})", event_datetime_text(e), e.node, e.user_no,
                     base::card_code_text(e.card_tag), event_label(e.func_code, e.detail_code), e.func_code);
}


}  // namespace protocol
