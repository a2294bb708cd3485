// The attendance webhook: the text rules of its URL, the one POST of a notice, and the save of
// the notice settings. A URL typed by an administrator makes this server open connections, so it
// is checked by text when saved or tested and again by the resolver at every delivery.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/notify/webhook_guard.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kNotifyWebhookUrlKey = "attendance_notify_webhook_url";
inline constexpr std::string_view kNotifyOnSubmitKey = "attendance_notify_on_submit";
inline constexpr std::string_view kNotifyOnReviewKey = "attendance_notify_on_review";
inline constexpr std::string_view kNotifyDailyDigestKey = "attendance_notify_daily_digest";
inline constexpr std::string_view kNotifyLastErrorKey = "attendance_notify_last_error";

inline constexpr std::string_view kWebhookUnsetText = "尚未設定 Webhook URL";
inline constexpr std::string_view kWebhookCharsText = "Webhook URL 不可超過 500 字元且不可包含空白或控制字元";
inline constexpr std::string_view kWebhookFormatText = "Webhook URL 格式無效";
inline constexpr std::string_view kWebhookSchemeText = "Webhook URL 需以 http:// 或 https:// 開頭";
inline constexpr std::string_view kWebhookNoHostText = "Webhook URL 缺少主機名稱";
inline constexpr std::string_view kWebhookUserInfoText = "Webhook URL 不可包含帳號密碼欄位";
inline constexpr std::string_view kWebhookLocalNameText = "Webhook URL 不可指向本機或內部網域名稱";
inline constexpr std::string_view kWebhookBlockedIpText = "Webhook URL 不可指向本機、私有或保留 IP 位址";
inline constexpr std::string_view kWebhookNumericHostText = "Webhook URL 主機名稱不可為非標準數字 IP 格式";
inline constexpr std::string_view kWebhookRedirectText = "Webhook 不可使用 HTTP 重導向（HTTP {}）";
inline constexpr std::string_view kWebhookStatusText = "Webhook 發送失敗：http status: {}";
inline constexpr std::string_view kWebhookFailedText = "Webhook 發送失敗：{}";

inline constexpr std::size_t kWebhookUrlMaxBytes = 500;

// What an accepted URL connects to.
struct WebhookTarget {
  std::string url;   // the accepted text: trimmed, otherwise as typed
  bool https = false;
  std::string host;  // as written, without brackets
  std::uint16_t port = 0;
};

// The accepted URL (trimmed of surrounding white space) or the refusal text.
base::Outcome<std::string> validate_webhook_url(std::string_view url);
// The same rules with another address rule for literal IP hosts (tests admit their receiver).
base::Outcome<WebhookTarget> check_webhook_url(std::string_view url, const AddressRule& blocked);

// How one delivery connects. The defaults are the only ones the program uses; tests pass their
// receiver's authority and an address rule that admits it.
struct WebhookClient {
  SafeWebhookResolver resolver;
  std::optional<std::string> ca_file;  // a PEM file trusted instead of the system's authorities
  std::chrono::milliseconds time_out{5000};
};

// One POST of the JSON body: the answer's status, or the failure text. The URL is checked
// first, so the stored text may be passed unchecked.
base::Outcome<std::uint16_t> send_attendance_webhook(std::string_view url, std::string_view body,
                                                     const WebhookClient& client = {});

// Inside the policy save's transaction: an empty URL (after trimming) switches notices off
// without a check; otherwise the accepted URL is stored. Refusal or database text on failure.
base::Outcome<void> save_notify_settings(db::Db& db, std::string_view url, bool on_submit,
                                         bool on_review, bool daily_digest);

}  // namespace attendance
