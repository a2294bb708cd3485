// Turning this PC into a branch host from the pairing text that the head office shows, and back.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace remote {

inline constexpr std::string_view kAlreadyPairedText = "這台已經是分店主機；要換總公司請先解除配對";
inline constexpr std::string_view kIsHeadOfficeText = "這台開著「分店連線」（是總公司），不能同時當分店主機";
inline constexpr std::string_view kHasDevicesText =
    "這台已經設定了卡機，不能當分店主機。分店主機只負責轉送，請用一台沒有設定卡機的電腦";
inline constexpr std::string_view kBadPairingText = "請貼上總公司畫面上的整串配對碼，例如 hq.example.com/ABCD-EFGH";
inline constexpr std::string_view kNeedHttpsText = "總公司網址必須是 https";
inline constexpr std::string_view kHeadOfficeUnreadableText = "總公司的回應讀取失敗";
inline constexpr std::string_view kNotAHeadOfficeText = "總公司沒有回應分店配對（可能沒開啟分店連線，或網址不是總公司）";
inline constexpr std::string_view kPairFailedText = "配對失敗";
inline constexpr std::string_view kIncompatibleText = "總公司的版本和這台不相容，請先把兩台更新到同一版";
inline constexpr std::string_view kBadTokenShapeText = "總公司回傳的權杖格式不對";
inline constexpr std::string_view kNotPairedText = "這台沒有配對";
inline constexpr std::string_view kUnpairedText = "已解除配對，這台不再連到總公司";

// The head office's base address ("https://host[:port]") and the code as "ABCD-EFGH".
struct PairingTarget {
  std::string base;
  std::string code;
};

// The pasted text read as the head office shows it; the refusal is the message to show.
base::Outcome<PairingTarget> parse_pairing_text(std::string_view text);

// Both give the message to show, for success and refusal alike; a refusal changes nothing.
base::Outcome<std::string> pair_branch_host(db::Db& db, const std::string& db_path, std::string_view text);
base::Outcome<std::string> unpair_branch_host(const std::string& db_path);

}  // namespace remote
