/*
 * Turns a TrayState into what the user sees: the icon kind, the summary line, the tooltip and the
 * menu. status_summary builds on icon_kind, and tooltip and menu build on both, so text and
 * picture agree. The ids put into the menu come back through TrayLoop::handle_choice. The two copy
 * actions serve such choices by asking the service where needed, filling the clipboard and
 * reporting the outcome in a message box.
 */
#include "menu.h"

#include <fmt/format.h>

#include "client.h"
#include "platform/message_box.h"
#include "utf8.h"

namespace tray {
namespace {

constexpr auto kNormalSummary = FMT_STRING("運作正常 · {} 台在線");
constexpr std::string_view kAttentionSummary = "需要注意 · ";
constexpr auto kOnlinePart = FMT_STRING("{} 台在線");
constexpr auto kOfflinePart = FMT_STRING("{} 台離線");
constexpr auto kHeldPart = FMT_STRING("{} 台暫停收取");
constexpr auto kTodosPart = FMT_STRING("待辦 {}");
constexpr std::string_view kPartJoin = "、";
constexpr std::string_view kNoResponseSummary = "沒有回應";
constexpr std::string_view kClosedSummary = "已關閉";
constexpr auto kClosingSummary = FMT_STRING("正在關閉 · 等待{}");
constexpr std::string_view kFailedSummary = "無法啟動 · 點一下查看原因";
constexpr auto kTooltip = FMT_STRING("Orvi Access · {}");
// Counted in UTF-16 units, not bytes: a character such as 台 takes three bytes in UTF-8 but one
// unit.
constexpr std::size_t kTooltipUnits = 128;

constexpr std::string_view kHomeText = "開啟管理網站";
constexpr std::string_view kShareText = "複製分享網址";
constexpr auto kShareLabelled = FMT_STRING("複製分享網址（{}）");
constexpr std::string_view kShareConnecting = "遠端網址連線中";
constexpr std::string_view kShareStopped = "遠端網址已停止";
constexpr std::string_view kShareNotOpened = "尚未開啟遠端網址";
constexpr std::string_view kReasonConnecting = "連線中";
constexpr std::string_view kReasonUnavailable = "無法使用";
constexpr auto kTodosText = FMT_STRING("待處理事項（{}）");
constexpr std::string_view kDevicesText = "門禁設備";
constexpr std::string_view kSettingsText = "系統設定";
constexpr std::string_view kBackupText = "備份與還原（匯出／匯入）";
constexpr auto kUpdatesText = FMT_STRING("有新版 {}（目前 {}）");
constexpr auto kVersionText = FMT_STRING("版本 {}");
constexpr auto kHwCodeText = FMT_STRING("本機編號 {}（點一下複製）");
constexpr std::string_view kOpenText = "開啟 Orvi Access";
constexpr std::string_view kRetryText = "再試一次";
constexpr std::string_view kWhyText = "查看無法啟動的原因";
constexpr std::string_view kCancelCloseText = "取消關閉";
constexpr std::string_view kRestartText = "重新啟動";
constexpr std::string_view kCloseText = "結束（關閉 Orvi Access）";
constexpr std::string_view kExitText = "結束";

constexpr std::string_view kCannotShareCaption = "目前無法分享";
constexpr std::string_view kNoAnswerText = "服務沒有回應";
constexpr std::string_view kShareCopiedCaption = "已複製分享網址";
constexpr auto kShareCopiedTemplate = FMT_STRING("{}\n\n貼給對方就能開啟，對方用自己的帳號登入。");
constexpr std::string_view kNoClipboardCaption = "無法放進剪貼簿";
constexpr auto kCopyShareByHand = FMT_STRING("請手動複製：\n{}");
constexpr std::string_view kCodeCopiedCaption = "已複製本機編號";
constexpr auto kCodeCopiedTemplate = FMT_STRING("本機編號：{}\n\n聯絡安裝廠商或客服時，報這組編號即可。");
constexpr auto kCopyCodeByHand = FMT_STRING("請手動記下本機編號：\n{}");
constexpr std::string_view kNoCodeCaption = "目前無法取得本機編號";
constexpr std::string_view kNoCodeText = "服務沒有回傳本機編號。";

platform::MenuEntry item(std::string_view id, std::string text, bool enabled = true) {
  platform::MenuEntry e;
  e.id = std::string(id);
  e.text = std::move(text);
  e.enabled = enabled;
  return e;
}

platform::MenuEntry separator() {
  platform::MenuEntry e;
  e.separator = true;
  return e;
}

// Looks for known words inside the service's reason text, so the two kReason constants must match
// the service's wording. A text holding both words counts as connecting, and one with neither,
// even an empty one, as not opened.
std::string share_label(std::string_view reason) {
  if (reason.find(kReasonConnecting) != std::string_view::npos) return std::string(kShareConnecting);
  if (reason.find(kReasonUnavailable) != std::string_view::npos) return std::string(kShareStopped);
  return std::string(kShareNotOpened);
}

}  // namespace

// Running is Normal only while nothing is offline, to do or paused; one count above zero is enough
// for Attention. Of the states used in this program, NoResponse and Failed reach the last return.
IconKind icon_kind(const TrayState& state) {
  if (const auto* running = std::get_if<Running>(&state)) {
    const auto& c = running->status.counts;
    return c.offline == 0 && c.todos == 0 && c.paused == 0 ? IconKind::Normal : IconKind::Attention;
  }
  if (std::holds_alternative<Closing>(state)) return IconKind::Attention;
  if (std::holds_alternative<Closed>(state)) return IconKind::Stopped;
  return IconKind::Problem;
}

std::string status_summary(const TrayState& state) {
  if (const auto* running = std::get_if<Running>(&state)) {
    const auto& c = running->status.counts;
    // Asks icon_kind instead of testing the counts again, so the "normal" text appears exactly
    // when the normal icon does.
    if (icon_kind(state) == IconKind::Normal) return fmt::format(kNormalSummary, c.online);
    std::string text(kAttentionSummary);
    text += fmt::format(kOnlinePart, c.online);
    // The online part is always there, the others only above zero. With 3 online, 1 offline, 0
    // held and 2 to do the text is "需要注意 · 3 台在線、1 台離線、待辦 2".
    if (c.offline > 0) text += std::string(kPartJoin) + fmt::format(kOfflinePart, c.offline);
    if (c.held > 0) text += std::string(kPartJoin) + fmt::format(kHeldPart, c.held);
    if (c.todos > 0) text += std::string(kPartJoin) + fmt::format(kTodosPart, c.todos);
    return text;
  }
  if (std::holds_alternative<NoResponse>(state)) return std::string(kNoResponseSummary);
  if (std::holds_alternative<Closed>(state)) return std::string(kClosedSummary);
  if (const auto* closing = std::get_if<Closing>(&state)) return fmt::format(kClosingSummary, closing->waiting);
  return std::string(kFailedSummary);
}

// The cut is needed because the closing summary contains a waiting text of no fixed length.
std::string tray_tooltip(const TrayState& state) {
  return cut_to_utf16_units(fmt::format(kTooltip, status_summary(state)), kTooltipUnits);
}

// The menu is built whole for the given state, in groups: summary, actions, version and code, then
// service control. Entries depend on the state alone, so show_if_changed needs a new menu only
// when the state changes.
std::vector<platform::MenuEntry> build_tray_menu(const TrayState& state) {
  std::vector<platform::MenuEntry> menu;
  // Disabled, as it is a heading; its id has no branch in handle_choice.
  auto summary = item("summary", status_summary(state), false);
  summary.image = tray_icon_image(icon_kind(state), 20);
  menu.push_back(std::move(summary));
  menu.push_back(separator());

  const auto* running = std::get_if<Running>(&state);
  if (running) {
    const auto& s = running->status;
    menu.push_back(item("home", std::string(kHomeText)));
    // Without a URL the entry stays in place but disabled, and its label gives the reason, so the
    // user sees why sharing is not possible.
    if (!s.share.url.empty()) menu.push_back(item("share", std::string(kShareText)));
    else menu.push_back(item("share", fmt::format(kShareLabelled, share_label(s.share.reason)), false));
    menu.push_back(item("todos", fmt::format(kTodosText, s.counts.todos)));
    menu.push_back(item("devices", std::string(kDevicesText)));
    menu.push_back(item("settings", std::string(kSettingsText)));
    menu.push_back(item("backup", std::string(kBackupText)));
  } else if (std::holds_alternative<NoResponse>(state)) {
    menu.push_back(item("home", std::string(kHomeText)));
  } else if (std::holds_alternative<Closed>(state)) {
    menu.push_back(item("open", std::string(kOpenText)));
  } else if (std::holds_alternative<Closing>(state)) {
    menu.push_back(item("cancel-close", std::string(kCancelCloseText)));
  } else {
    menu.push_back(item("why", std::string(kWhyText)));
    // Shares the id "open" with the entry of the Closed state: both start the service through the
    // same branch, only the label differs.
    menu.push_back(item("open", std::string(kRetryText)));
  }
  menu.push_back(separator());

  // An available update replaces the plain version line and names both versions. Outside Running
  // the service's version is not known, so the tray shows its own kTrayVersion.
  if (running && !running->status.update.empty())
    menu.push_back(item("updates", fmt::format(kUpdatesText, running->status.update, running->status.version)));
  else if (running)
    menu.push_back(item("version", fmt::format(kVersionText, running->status.version), false));
  else
    menu.push_back(item("version", fmt::format(kVersionText, kTrayVersion), false));
  // Left out when the service sent no code, since there would be nothing to show in the label.
  if (running && !running->status.hw_code.empty())
    menu.push_back(item("hw-code", fmt::format(kHwCodeText, running->status.hw_code)));
  menu.push_back(separator());

  // Restart and close are offered whenever the service may be running, including when it does not
  // answer. "exit" appears only for Closed and Failed, so in the other states this menu offers no
  // way to end the tray alone. Closing gets neither and has only its cancel entry.
  if (running || std::holds_alternative<NoResponse>(state)) {
    menu.push_back(item("restart", std::string(kRestartText)));
    menu.push_back(item("close", std::string(kCloseText)));
  } else if (std::holds_alternative<Closed>(state) || std::holds_alternative<Failed>(state)) {
    menu.push_back(item("exit", std::string(kExitText)));
  }
  return menu;
}

// Asks the service again instead of using the status behind the menu, so the copied URL is the one
// valid at the click, and a URL that has gone since then leads to the reason text.
void copy_share_url(const Shell& shell, const ServiceAddress& address) {
  auto status = fetch_status(shell, address);
  if (!status) {
    shell.show_message(std::string(kCannotShareCaption), std::string(kNoAnswerText), platform::kMbIconWarning);
    return;
  }
  const auto& share = status->share;
  if (!share.url.empty()) {
    // When the clipboard refuses, the URL is shown in the message so that the user can still copy
    // it by hand.
    if (shell.copy_to_clipboard(share.url))
      shell.show_message(std::string(kShareCopiedCaption), fmt::format(kShareCopiedTemplate, share.url),
                         platform::kMbIconInformation);
    else
      shell.show_message(std::string(kNoClipboardCaption), fmt::format(kCopyShareByHand, share.url),
                         platform::kMbIconWarning);
    return;
  }
  // An empty reason would give an empty message box, so the general no-answer text takes its
  // place.
  shell.show_message(std::string(kCannotShareCaption), share.reason.empty() ? std::string(kNoAnswerText) : share.reason,
                     platform::kMbIconWarning);
}

// Prefers the code in the status that the menu was built from, which needs no request and matches
// the label the user clicked. The service is asked only when that state is not Running or holds no
// code.
void copy_hardware_code(const Shell& shell, const ServiceAddress& address, const TrayState& shown) {
  std::string code;
  if (const auto* running = std::get_if<Running>(&shown)) code = running->status.hw_code;
  if (code.empty()) {
    if (auto status = fetch_status(shell, address)) code = status->hw_code;
  }
  // Reached with an empty code when the request failed or when the answer had none; both cases get
  // the same message.
  if (code.empty()) {
    shell.show_message(std::string(kNoCodeCaption), std::string(kNoCodeText), platform::kMbIconWarning);
    return;
  }
  if (shell.copy_to_clipboard(code))
    shell.show_message(std::string(kCodeCopiedCaption), fmt::format(kCodeCopiedTemplate, code),
                       platform::kMbIconInformation);
  else
    shell.show_message(std::string(kNoClipboardCaption), fmt::format(kCopyCodeByHand, code), platform::kMbIconWarning);
}

}  // namespace tray
