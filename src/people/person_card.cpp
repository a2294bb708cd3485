/*
 * Turns a person's stored card number into a QR code answer. A single query fetches the card,
 * name, employment status and access mode; the checks then refuse in a fixed order, so a person
 * without a card gets that answer even after leaving. Only a request that passes them all reaches
 * the audit entry and the drawing.
 */
#include "people/person_card.h"

#include <fmt/core.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/parse.h"
#include "text/qr_code.h"

namespace people {
namespace {

constexpr std::string_view kNoPersonText = "找不到這位人員";
constexpr std::string_view kNoCardText = "這位還沒有卡號；先填卡號（或按「產生 QR 專用卡號」）並儲存、寫入卡機";
constexpr std::string_view kLeftText = "這位已離職，不能產生 QR Code";
constexpr std::string_view kCardOffText = "這位的卡片已停用，QR Code 也不能通行；先恢復卡片再產生";
constexpr std::uint32_t kFirstQrOnlySite = 65000;

// Someone with no user_access row reads as mode 1, so only a stored mode of 0 counts as card off.
constexpr std::string_view kCardSql =
    "SELECT u.card_tag,COALESCE(u.name,''),u.employment_status,COALESCE(a.mode,1) FROM users u "
    "LEFT JOIN user_access a ON a.user_no=u.user_no WHERE u.user_no=?1";

}  // namespace

std::string qr_card_text(std::uint32_t card_code) {
  // Each 16-bit half is at most 65535, so five zero-padded digits always fit: 0xFDE80001 gives
  // QRCo55W6500000001.
  return fmt::format("QRCo55W{:05}{:05}.", card_code >> 16, card_code & 0xFFFF);
}

base::Outcome<base::Document> show_person_card(db::Db& db, std::uint32_t user_no, std::optional<std::int64_t> actor,
                                                  std::string_view mode) {
  using K = base::RefusalKind;
  auto rows = db.query_rows(kCardSql, user_no);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(K::not_found, kNoPersonText);
  const auto& row = rows->front();
  const std::int64_t tag = row[0].is_null() ? 0 : row[0].i;
  // A NULL tag became 0 and stops here too; the upper bound keeps the cast to 32 bits below
  // lossless.
  if (tag <= 0 || tag > 0xFFFFFFFFll) return base::refuse(K::conflict, kNoCardText);
  if (row[2].s == "inactive") return base::refuse(K::conflict, kLeftText);
  if (row[3].i == 0) return base::refuse(K::conflict, kCardOffText);

  const auto code = static_cast<std::uint32_t>(tag);
  (void)auth::write_audit(db, actor, "card_qr_issue", fmt::format("user_no={}", user_no),
                          auth::AuditOutcome::detail(mode));
  return base::answer_with_ok(true, base::json::Object{{"card", base::card_code_text(code)},
                                                      {"name", row[1].s},
                                                      {"qr_only", (code >> 16) >= kFirstQrOnlySite},
                                                      {"svg", text::qr_code_svg(qr_card_text(code))},
                                                      {"user_no", user_no}});
}

}  // namespace people
