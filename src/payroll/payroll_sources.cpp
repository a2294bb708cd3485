/*
 * Chooses the version of an official table that a pay month is computed with, and lists the stored
 * versions for the console. Choosing goes in a fixed order: the month's days are worked out, a
 * reviewed version starting inside the month stops everything, the version in force on the first
 * day is looked up, and its payload is checked against its digest. `payroll_source_serves_month`
 * takes the same path but stops before the payload. The queries for choosing share one condition,
 * reviewed and either active or superseded, and have to change together.
 */
#include "payroll/payroll_sources.h"

#include <fmt/format.h>

#include "base/json.h"
#include "payroll/payroll_kinds.h"
#include "crypto/sha256.h"
#include "payroll/payroll_columns.h"
#include "payroll/payroll_helpers.h"
#include "payroll/source_list.h"

namespace payroll {
namespace {

// Filled with the source's title (people read these, not the key) and the month.
constexpr std::string_view kMidMonthTemplate =
    "官方資料「{}」於 {} 月中有新版本；本版不會套用未核定的月中拆算，已停止試算";
constexpr std::string_view kNoVersionTemplate =
    "官方資料「{}」尚無已核准且適用於 {} 的版本；請確認版本適用起日並核准";
// Filled with the source's title.
constexpr std::string_view kDigestFailedTemplate = "官方資料「{}」完整性驗證失敗；已停止試算";

// The first bound is strict and the last is not: for March 2024 a start on 2024-03-01 does not
// match, while 2024-03-02 to 2024-03-31 does. The dates are compared as text, which follows the
// calendar only in the form YYYY-MM-DD.
constexpr std::string_view kStartsInsideMonthSql =
    "SELECT EXISTS(SELECT 1 FROM payroll_source_versions WHERE source_key=?1 AND status IN ('active','superseded') "
    "AND reviewed_by IS NOT NULL AND applicable_from>?2 AND applicable_from<=?3)";
// Superseded versions still count because they serve the months before their successor starts:
// with one from 2024-01-01 and an active one from 2025-01-01, June 2024 gets the superseded one.
// An empty date sorts before every other text and would pass the upper bound, hence its exclusion.
// On equal dates the active version wins, then the latest review, then the highest id.
constexpr std::string_view kInForceSql =
    "SELECT id,payload,sha256 FROM payroll_source_versions WHERE source_key=?1 AND status IN ('active','superseded') "
    "AND reviewed_by IS NOT NULL AND applicable_from<>'' AND applicable_from<=?2 "
    "ORDER BY applicable_from DESC,status='active' DESC,COALESCE(reviewed_at,'') DESC,id DESC LIMIT 1";

// Whether a version is in force on a day, and the first day any is (kInForceSql without reading
// the payload).
constexpr std::string_view kServesSql =
    "SELECT EXISTS(SELECT 1 FROM payroll_source_versions WHERE source_key=?1 AND status IN ('active','superseded') "
    "AND reviewed_by IS NOT NULL AND applicable_from<>'' AND applicable_from<=?2)";
// MIN gives one row holding NULL when nothing matches, and without the last condition an empty
// date would be the minimum.
constexpr std::string_view kFirstServedSql =
    "SELECT MIN(applicable_from) FROM payroll_source_versions WHERE source_key=?1 AND status IN "
    "('active','superseded') AND reviewed_by IS NOT NULL AND applicable_from<>''";

// Status decides which versions make the cut, but not the order shown. An active version with id 3
// and 25 newer pending ones has rank 1, so it is kept with 19 pending ones, yet is listed last by
// its id.
constexpr std::string_view kListSql =
    "SELECT id,source_key,source_title,source_url,sha256,record_count,effective_from,applicable_from,status,"
    "retrieved_at,reviewed_at FROM (SELECT id,source_key,source_title,source_url,sha256,record_count,effective_from,"
    "applicable_from,status,retrieved_at,reviewed_at,ROW_NUMBER() OVER (PARTITION BY source_key ORDER BY "
    "CASE status WHEN 'active' THEN 0 WHEN 'pending' THEN 1 WHEN 'superseded' THEN 2 ELSE 3 END,id DESC) AS rank "
    "FROM payroll_source_versions) WHERE rank<=20 ORDER BY source_key,id DESC";

// One listed version, members in the answer's fixed order.
db::Result<base::json::Value> listed_version(const db::Stmt& st) {
  namespace json = base::json;
  // The column numbers in this function follow the inner and outer SELECT of `kListSql`; a column
  // added or moved there shifts them.
  auto id = int_column(st, 0);
  if (!id) return std::unexpected(id.error());
  auto count = int_column(st, 5);
  if (!count) return std::unexpected(count.error());
  json::Members members{{"id", static_cast<long long>(*id)}};
  constexpr std::pair<const char*, int> kTexts[] = {{"key", 1}, {"title", 2}, {"url", 3}, {"sha256", 4}};
  for (const auto& [name, col] : kTexts) {
    auto text = text_column(st, col);
    if (!text) return std::unexpected(text.error());
    members.emplace_back(name, std::move(*text));
  }
  members.emplace_back("count", static_cast<long long>(*count));
  constexpr std::pair<const char*, int> kMoreTexts[] = {
      {"effective", 6}, {"applicable_from", 7}, {"status", 8}, {"retrieved", 9}};
  for (const auto& [name, col] : kMoreTexts) {
    auto text = text_column(st, col);
    if (!text) return std::unexpected(text.error());
    members.emplace_back(name, std::move(*text));
  }
  // A version without a review time is listed with an empty text, so the member is present in
  // every entry.
  auto reviewed = st.checked_text(10);
  if (!reviewed) return std::unexpected(reviewed.error());
  members.emplace_back("reviewed", reviewed->value_or(""));
  return json::ordered(std::move(members));
}

}  // namespace

base::Outcome<base::Document> payroll_sources_json(db::Db& db) {
  namespace json = base::json;
  auto st = db.prepare(kListSql);
  if (!st) return db::refused(st.error());
  json::Array sources;
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    auto version = listed_version(*st);
    // One unreadable row refuses the whole list instead of being left out of it.
    if (!version) return db::refused(version.error());
    sources.push_back(std::move(*version));
  }
  return base::answer_with_ok(true, json::ordered({{"sources", std::move(sources)}}));
}

bool source_payload_intact(std::string_view payload, std::string_view stored_sha256) {
  return crypto::sha256_hex(payload) == stored_sha256;
}

namespace {

// The month's first and last day, refused when a reviewed version starts inside the month.
base::Outcome<MonthDays> whole_month_days(db::Db& db, std::string_view source_key, std::string_view title,
                                          std::string_view month) {
  auto days = month_first_last_day(month);
  if (!days) return std::unexpected(days.error());
  auto inside = db.query_int(kStartsInsideMonthSql, source_key, days->first, days->last);
  if (!inside) return db::refused(inside.error());
  // This holds even when an older version covers the first day. With versions from 2024-01-01 and
  // 2024-03-15, March is refused, while February uses the first and April the second.
  if (inside->value_or(0) != 0) return base::refuse(kSourceUnusable, fmt::format(kMidMonthTemplate, title, month));
  return days;
}

// A key that is not listed stands in for its own title. The result may view the argument's
// characters, so it must not outlive them.
std::string_view title_of(std::string_view source_key) {
  const PayrollSource* listed = find_payroll_source(source_key);
  return listed ? listed->title : source_key;
}

}  // namespace

// Since the digest is not checked here, a month that passes can still be refused by
// `payroll_source_for_date`.
base::Outcome<void> payroll_source_serves_month(db::Db& db, std::string_view source_key, std::string_view month) {
  const std::string_view title = title_of(source_key);
  auto days = whole_month_days(db, source_key, title, month);
  if (!days) return std::unexpected(days.error());
  // The check for a start inside the month has already run, so a table whose very first version
  // starts on the 15th gets that refusal, not the one for having no version.
  auto found = db.query_int(kServesSql, source_key, days->first);
  if (!found) return db::refused(found.error());
  if (found->value_or(0) == 0) return base::refuse(kSourceUnusable, fmt::format(kNoVersionTemplate, title, month));
  return {};
}

base::Outcome<std::optional<std::string>> payroll_source_first_month(db::Db& db, std::string_view source_key) {
  auto first = db.query_text(kFirstServedSql, source_key);
  if (!first) return db::refused(first.error());
  // The length check also protects the calls below: `compare` at position 8 throws on a text
  // shorter than that.
  if (!*first || (*first)->size() < 10) return std::optional<std::string>();
  const std::string& day = **first;
  // A start on 2024-03-01 serves "2024-03" itself; a start on 2024-03-15 gives the month after
  // "2024-03", because a month needs its version from the first day.
  if (day.compare(8, 2, "01") == 0) return std::optional<std::string>(day.substr(0, 7));
  return next_month_text(day.substr(0, 7));
}

base::Outcome<SourceVersion> payroll_source_for_date(db::Db& db, std::string_view source_key, std::string_view month) {
  const std::string_view title = title_of(source_key);
  auto days = whole_month_days(db, source_key, title, month);
  if (!days) return std::unexpected(days.error());

  auto st = db.prepare(kInForceSql);
  if (!st) return db::refused(st.error());
  // Binding the first day is enough for the whole month, as no reviewed version starts later
  // within it.
  if (auto b = st->bind_all(source_key, days->first); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(kSourceUnusable, fmt::format(kNoVersionTemplate, title, month));
  SourceVersion v{st->int64(0), st->blob(1), st->text(2)};
  // A payload that fails its digest stops the computation; there is no falling back to an older
  // version.
  if (!source_payload_intact(v.payload, v.sha256))
    return base::refuse(kSourceUnusable, fmt::format(kDigestFailedTemplate, title));
  return v;
}

base::Outcome<std::string> source_applicable_from(db::Db& db, std::int64_t version_id) {
  auto st = db.prepare("SELECT applicable_from FROM payroll_source_versions WHERE id=?1");
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(version_id); !b) return db::refused(b.error());
  auto row = st->step();
  if (!row) return db::refused(row.error());
  // A missing row is reported as a database error, not as `kSourceUnusable`: the caller names a
  // version by id and expects it to exist.
  if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  auto text = st->checked_text(0);
  if (!text) return db::refused(text.error());
  if (!*text) return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "applicable_from is not text"});
  return std::move(**text);
}

}  // namespace payroll
