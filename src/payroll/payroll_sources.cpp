#include "payroll/payroll_sources.h"

#include <fmt/format.h>

#include "crypto/sha256.h"
#include "payroll/payroll_helpers.h"

namespace payroll {
namespace {

// Filled with the source key and the month.
constexpr std::string_view kMidMonthTemplate =
    "官方資料「{}」於 {} 月中有新版本；本版不會套用未核定的月中拆算，已停止試算";
constexpr std::string_view kNoVersionTemplate =
    "官方資料「{}」尚無已核准且適用於 {} 的版本；請確認版本適用起日並核准";
// Filled with the source key.
constexpr std::string_view kDigestFailedTemplate = "官方資料「{}」完整性驗證失敗；已停止試算";

constexpr std::string_view kStartsInsideMonthSql =
    "SELECT EXISTS(SELECT 1 FROM payroll_source_versions WHERE source_key=?1 AND status IN ('active','superseded') "
    "AND reviewed_by IS NOT NULL AND applicable_from>?2 AND applicable_from<=?3)";
constexpr std::string_view kInForceSql =
    "SELECT id,payload,sha256 FROM payroll_source_versions WHERE source_key=?1 AND status IN ('active','superseded') "
    "AND reviewed_by IS NOT NULL AND applicable_from<>'' AND applicable_from<=?2 "
    "ORDER BY applicable_from DESC,status='active' DESC,COALESCE(reviewed_at,'') DESC,id DESC LIMIT 1";

}  // namespace

bool source_payload_intact(std::string_view payload, std::string_view stored_sha256) {
  return crypto::sha256_hex(payload) == stored_sha256;
}

Outcome<SourceVersion> payroll_source_for_date(db::Db& db, std::string_view source_key, std::string_view month) {
  auto days = month_first_last_day(month);
  if (!days) return std::unexpected(days.error());
  auto inside = db.query_int(kStartsInsideMonthSql, source_key, days->first, days->last);
  if (!inside) return storage_failure(inside.error());
  if (inside->value_or(0) != 0)
    return refuse(RefusalCode::source_unusable, fmt::format(kMidMonthTemplate, source_key, month));

  auto st = db.prepare(kInForceSql);
  if (!st) return storage_failure(st.error());
  if (auto b = st->bind_all(source_key, days->first); !b) return storage_failure(b.error());
  auto row = st->step();
  if (!row) return storage_failure(row.error());
  if (!*row) return refuse(RefusalCode::source_unusable, fmt::format(kNoVersionTemplate, source_key, month));
  SourceVersion v{st->int64(0), st->blob(1), st->text(2)};
  if (!source_payload_intact(v.payload, v.sha256))
    return refuse(RefusalCode::source_unusable, fmt::format(kDigestFailedTemplate, source_key));
  return v;
}

Outcome<std::string> source_applicable_from(db::Db& db, std::int64_t version_id) {
  auto st = db.prepare("SELECT applicable_from FROM payroll_source_versions WHERE id=?1");
  if (!st) return storage_failure(st.error());
  if (auto b = st->bind_all(version_id); !b) return storage_failure(b.error());
  auto row = st->step();
  if (!row) return storage_failure(row.error());
  if (!*row) return storage_failure(db::Error{db::ErrorKind::NoRows, 0, {}});
  auto text = st->checked_text(0);
  if (!text) return storage_failure(text.error());
  if (!*text) return storage_failure(db::Error{db::ErrorKind::InvalidColumnType, 0, "applicable_from is not text"});
  return std::move(**text);
}

}  // namespace payroll
