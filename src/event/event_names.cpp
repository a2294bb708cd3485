/*
 * Maps a function code to its fixed text by direct index into a table, with one fallback text for
 * codes that have no name. `event_label` adds the sub-code for the power saver and leaves all
 * other codes to `event_name`.
 */
#include "event/event_names.h"

#include <array>

namespace event {
namespace {

// The position is the code, so an entry put in or taken out would rename every code after it;
// unnamed codes need their filler. With fewer than 60 texts the array would still compile, and its
// last entries would be empty.
constexpr std::array<std::string_view, 60> kNames = {
    "拒絕｜卡片代碼不符",           // 0
    "拒絕｜使用者密碼錯誤",         // 1
    "拒絕｜密碼錯誤過多，鍵盤鎖定", // 2
    "拒絕｜卡片無效",               // 3
    "拒絕｜不在通行時段",           // 4
    "拒絕｜沒有此門權限",           // 5
    "拒絕｜卡片已過期",             // 6
    "拒絕｜超過通行次數",           // 7
    "拒絕｜開門密碼錯誤",           // 8
    "警報｜脅迫按鈕觸發",           // 9
    "允許｜刷卡及密碼",             // 10
    "允許｜刷卡",                   // 11
    "操作｜遠端開門",               // 12
    "操作｜遠端關門",               // 13
    "保全｜啟用",                   // 14
    "保全｜解除",                   // 15
    "出門｜按鈕已按下",             // 16
    "警報｜控制器警報觸發",         // 17
    kOtherEvent,                    // 18
    kOtherEvent,                    // 19
    "設備｜電源中斷",               // 20
    "警報｜脅迫警報",               // 21
    "求助｜警衛求助",               // 22
    "允許｜清潔人員通行",           // 23
    "設備｜電源恢復",               // 24
    "故障｜門鎖操作失敗",           // 25
    "設備｜讀卡機恢復",             // 26
    "求助｜求助按鈕觸發",           // 27
    "允許｜輸入密碼",               // 28
    "設備｜感應訊號觸發",           // 29
    kOtherEvent,                    // 30
    "設備｜副讀卡機離線",           // 31
    "設備｜副讀卡機上線",           // 32
    "設定｜使用者密碼已變更",       // 33
    "設定｜使用者密碼變更失敗",     // 34
    "自動開門｜開始",               // 35
    "自動開門｜結束",               // 36
    "保全｜自動解除",               // 37
    "保全｜自動啟用",               // 38
    "允許｜指紋或指靜脈",           // 39
    "拒絕｜指紋辨識失敗",           // 40
    kOtherEvent, kOtherEvent, kOtherEvent, kOtherEvent,  // 41-44
    kOtherEvent, kOtherEvent, kOtherEvent, kOtherEvent,  // 45-48
    "節電器｜插拔卡",               // 49
    kOtherEvent, kOtherEvent, kOtherEvent,               // 50-52
    kOtherEvent, kOtherEvent, kOtherEvent,               // 53-55
    "拒絕｜指紋辨識錯誤",           // 56
    kOtherEvent, kOtherEvent,                            // 57-58
    "拒絕｜門開啟時禁止刷卡",       // 59
};

constexpr std::uint8_t kPowerSaver = 49;

}  // namespace

std::string_view event_name(std::int64_t func_code) {
  // The range is checked on the signed value before the cast, as -1 would otherwise become a huge
  // index. Codes -1 and 60 both give the fallback, 59 the last entry.
  if (func_code < 0 || func_code >= static_cast<std::int64_t>(kNames.size())) return kOtherEvent;
  return kNames[static_cast<size_t>(func_code)];
}

std::string_view event_label(std::uint8_t func_code, std::uint8_t detail_code) {
  if (func_code == kPowerSaver) {
    if (detail_code == 0) return "節電器｜關閉";
    if (detail_code == 1) return "節電器｜啟動";
    // A sub-code other than 0 or 1 gets the general power-saver name from the table.
    return kNames[kPowerSaver];
  }
  return event_name(func_code);
}

}  // namespace event
