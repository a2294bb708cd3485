/*
 * Reads, shows and saves one company-wide rate kept as text in the app settings. Saving and
 * reading pass the text through the same bounds check, so a stored value outside the bounds reads
 * as no rate. No rate is 0 to callers, null in the JSON answer and empty text in storage.
 */
#include "payroll/company_disaster_rate.h"

#include <optional>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "db/settings.h"

namespace payroll {
namespace {

constexpr std::string_view kSavedText = "公司核定職災費率已儲存；沒有自訂費率的人員都用這個費率，已定稿月份不變";
constexpr std::string_view kClearedText = "已清除公司核定職災費率；沒有自訂費率的人員要先設定費率才能試算";
constexpr std::string_view kBadRateText = "公司核定職災費率要在 0.01% 到 2% 之間；不設定請留空";
constexpr std::string_view kAuditAction = "payroll_company_disaster_rate_save";
constexpr std::string_view kAuditTarget = "rate_bp={}";

// The same bounds as a person's own rate; 0 is no rate at all.
constexpr std::int64_t kRateMin = 1;
// In hundredths of a per cent, so 1 to 200 is the 0.01% to 2% that kBadRateText names.
constexpr std::int64_t kRateMax = 200;

std::optional<std::int64_t> rate_of(std::string_view text) {
  auto n = base::parse_i64(text);
  if (!n || *n < kRateMin || *n > kRateMax) return std::nullopt;
  return n;
}

}  // namespace

base::Outcome<std::int64_t> company_disaster_rate_bp(db::Db& db) {
  auto stored = db::read_app_setting(db, kCompanyDisasterRateKey);
  if (!stored) return db::refused(stored.error());
  if (!*stored) return std::int64_t{0};
  return rate_of(**stored).value_or(0);
}

base::Outcome<base::Document> company_disaster_rate_json(db::Db& db) {
  auto rate = company_disaster_rate_bp(db);
  if (!rate) return std::unexpected(rate.error());
  std::optional<long long> shown;
  if (*rate) shown = *rate;
  return base::answer_with_ok(true, base::json::Object{{"rate_bp", shown}});
}

base::Outcome<std::string> save_company_disaster_rate(db::Db& db, std::string_view sent, std::int64_t actor) {
  std::optional<std::int64_t> rate;
  if (!sent.empty()) {
    // Only empty text clears the rate; "0" lies below kRateMin and is refused.
    rate = rate_of(sent);
    if (!rate) return base::refuse(base::RefusalKind::invalid_input, kBadRateText);
  }
  const std::string stored = rate ? std::to_string(*rate) : std::string();
  if (auto s = db::upsert_app_setting(db, kCompanyDisasterRateKey, stored); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  // The setting is already written here, so after a refusal the caller must roll its transaction
  // back, or the change stays without an audit entry.
  if (auto a = auth::write_audit(db, actor, kAuditAction, fmt::format(kAuditTarget, stored), auth::AuditWord::saved);
      !a)
    return db::refused(a.error());
  return std::string(rate ? kSavedText : kClearedText);
}

}  // namespace payroll
