/*
 * Turns one source key into a pending stored version, or confirms the one already kept. The
 * catalogue's answer is filtered into candidates, the newest edition is chosen, and its file is
 * downloaded, validated and hashed. The transaction opens only then, so no write lock is held
 * during network waits. Inside it, a row with the same key, hash, URL and version text only gets a
 * new retrieval time; otherwise a new row is inserted. Either way an audit row is written and one
 * commit follows, and the message is returned only when that succeeds.
 */
#include "payroll/source_sync.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "auth/audit.h"
#include "payroll/payroll_kinds.h"
#include "base/json.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "payroll/official_download.h"
#include "payroll/official_tables.h"
#include "platform/clock.h"
#include "base/utf8.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kUnknownSourceText = "薪資資料來源無效";
constexpr std::string_view kNoCatalogueHostText = "官方來源連線失敗：尚未設定政府資料目錄主機";
constexpr std::string_view kCatalogueUnreadableText = "政府資料目錄格式無法辨識；未匯入";
constexpr std::string_view kNoDistributionText = "政府資料目錄缺少下載資源；未匯入";
constexpr std::string_view kFileNotUtf8Text = "官方資料不是 UTF-8；未匯入";
// Filled with the source title.
constexpr std::string_view kNoResourceTemplate = "政府資料目錄找不到「{}」下載資源；未匯入";
constexpr std::string_view kNoCurrentEditionTemplate = "{} 尚無本年度或較新的官方版本；未匯入";
// Filled with the version id, this download's record count and the hash.
constexpr std::string_view kUnchangedTemplate = "官方資料未變更；沿用版本 #{}，{} 筆，SHA-256 {}";
// Filled with the new version id and the record count.
constexpr std::string_view kImportedTemplate = "已匯入官方資料為待確認版本 #{}：{} 筆；未自動套用";

constexpr std::string_view kAuditAction = "payroll_source_sync";
constexpr std::string_view kUnchangedTargetTemplate = "{};version={}";
constexpr std::string_view kImportedTargetTemplate = "{};version={};sha256={}";

constexpr std::string_view kYearMark = "年";
constexpr std::string_view kMonthMark = "月";
// Turns a Gregorian year into a Republic of China year: 2025 - 1911 = 114.
constexpr int kRocYearOffset = 1911;

// All four values must match, so the same bytes under another URL or version text become a new
// version. The status is not compared, and among several matches the highest id wins.
constexpr std::string_view kFindSameSql =
    "SELECT id FROM payroll_source_versions WHERE source_key=?1 AND sha256=?2 AND source_url=?3 AND effective_from=?4 "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view kTouchSql = "UPDATE payroll_source_versions SET retrieved_at=?2 WHERE id=?1";
constexpr std::string_view kInsertSql =
    "INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,effective_from,"
    "status,retrieved_at) VALUES(?1,?2,?3,?4,?5,?6,?7,'pending',?8)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of ASCII digits as a signed 32-bit number; 0 when empty or out of range.
int digits_number(std::string_view digits) {
  int n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole run must convert: 99999999999 exceeds an int and gives 0, the same as no digits.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

// Null when the member is missing or not a string. The pointer looks into the parsed value and is
// good only while that value lives.
const std::string* text_member(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  return m && m->is_string() ? &m->text : nullptr;
}

}  // namespace

// Walks back from the first 年 over ASCII digits, so 114年1月 gives 114. Full-width digits are not
// recognised and give 0.
int description_year(std::string_view description) {
  const std::size_t mark = description.find(kYearMark);
  if (mark == std::string_view::npos) return 0;
  std::size_t from = mark;
  while (from > 0 && is_digit(description[from - 1])) --from;
  return digits_number(description.substr(from, mark - from));
}

// The digits must follow the 年 directly: 114年1月 gives 1, while 114年度1月 gives 0.
int description_month(std::string_view description) {
  const std::size_t mark = description.find(kYearMark);
  if (mark == std::string_view::npos) return 0;
  const std::string_view after = description.substr(mark + kYearMark.size());
  if (after.find(kMonthMark) == std::string_view::npos) return 0;
  std::size_t end = 0;
  while (end < after.size() && is_digit(after[end])) ++end;
  return digits_number(after.substr(0, end));
}

// Entries are kept in catalogue order, which choose_candidate relies on to settle ties.
base::Outcome<std::vector<Candidate>> catalogue_candidates(std::string_view answer, const PayrollSource& source) {
  auto value = json::parse(answer);
  if (!value) return base::refuse(kOfficialSource, kCatalogueUnreadableText);
  const json::Value* result = value->find("result");
  const json::Value* distribution = result ? result->find("distribution") : nullptr;
  if (!distribution || distribution->kind != json::Value::Kind::Array) return base::refuse(kOfficialSource, kNoDistributionText);
  std::vector<Candidate> candidates;
  for (const json::Value& entry : distribution->array) {
    const std::string* description = text_member(entry, "resourceDescription");
    const std::string* format = text_member(entry, "resourceFormat");
    const std::string* url = text_member(entry, "resourceDownloadUrl");
    // An incomplete entry is passed over without failing the sync; only an empty result does that.
    if (!description || !format || !url) continue;
    // The description needs only to contain the source's text, but the format must be equal, case
    // included.
    if (description->find(source.description) == std::string::npos || *format != source.format) continue;
    candidates.push_back(Candidate{*description, *url, description_year(*description), description_month(*description)});
  }
  if (candidates.empty()) return base::refuse(kOfficialSource, fmt::format(kNoResourceTemplate, source.title));
  return candidates;
}

base::Outcome<Candidate> choose_candidate(std::vector<Candidate> candidates, const PayrollSource& source, int roc_year) {
  if (source.key != kWithholdingTableKey) {
    const bool yearless_ok = source.key == kLaborPensionGradeKey;
    std::erase_if(candidates, [&](const Candidate& c) {
      // With roc_year 114, a file of year 115 is dropped while 114 and 113 stay.
      if (c.year == 0) return !yearless_ok;
      return c.year < 0 || c.year > roc_year;
    });
  }
  if (candidates.empty()) return base::refuse(kOfficialSource, fmt::format(kNoCurrentEditionTemplate, source.title));
  // Year counts before month, so 114/1 beats 113/12. A file without a year has 0 and sorts behind
  // every dated one, so it is chosen only when no dated file is left.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.year != b.year) return a.year > b.year;
    return a.month > b.month;
  });
  return std::move(candidates.front());
}

base::Outcome<std::string> sync_payroll_source(db::Db& db, std::string_view source_key, std::int64_t actor) {
  const PayrollSource* source = find_payroll_source(source_key);
  if (!source) return base::refuse(base::RefusalKind::invalid_input, kUnknownSourceText);
  const auto base = catalogue_base();
  if (!base) return base::refuse(kOfficialSource, kNoCatalogueHostText);

  auto answer = fetch_official_source(*base + std::string(kDatasetPath) + std::string(source->dataset), kSyncTimeOut);
  if (!answer) return base::refuse(kOfficialSource, answer.error().text);
  auto candidates = catalogue_candidates(*answer, *source);
  if (!candidates) return std::unexpected(candidates.error());
  auto chosen = choose_candidate(std::move(*candidates), *source, platform::local_now().year - kRocYearOffset);
  if (!chosen) return std::unexpected(chosen.error());

  auto payload = fetch_official_source(chosen->url, kSyncTimeOut);
  if (!payload) return base::refuse(kOfficialSource, payload.error().text);
  if (!base::is_valid_utf8(*payload)) return base::refuse(kOfficialSource, kFileNotUtf8Text);
  // The byte order mark is dropped for validation only; the hash and the stored blob keep it.
  auto validated = validate_official_table(*source, without_leading_bom(*payload));
  if (!validated) return base::refuse(kOfficialSource, validated.error().text);
  // The marker value means that the description chosen from the catalogue serves as version text
  // in place of one from the file.
  const std::string version_text =
      validated->version_text == kCatalogueVersionText ? chosen->description : validated->version_text;
  // Hashes the very bytes that are stored below, so activation can check the payload against this
  // value.
  const std::string sha256 = crypto::sha256_hex(*payload);

  // The lock comes before the lookup; otherwise two syncs at once could both find no match and
  // insert the same file twice.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // Three results are possible: a database error, no matching row, or the id of the kept version.
  auto same = db.query_int(kFindSameSql, source->key, sha256, chosen->url, version_text);
  if (!same) return db::refused(same.error());
  const std::string now = db::local_now_text();
  std::string message;
  if (*same) {
    const std::int64_t id = **same;
    // Only the retrieval time changes; the version's status and first applicable day stay as they
    // were.
    if (auto t = db.run(kTouchSql, id, now); !t) return db::refused(t.error());
    if (auto a = auth::write_audit(db, actor, kAuditAction, fmt::format(kUnchangedTargetTemplate, source->key, id),
                                   auth::AuditWord::unchanged);
        !a)
      return db::refused(a.error());
    message = fmt::format(kUnchangedTemplate, id, validated->record_count, sha256);
  } else {
    // Bound as a blob so that the downloaded bytes are stored as they came.
    auto inserted = db.run(kInsertSql, source->key, source->title, chosen->url, db::Value::blob(*payload), sha256,
                           validated->record_count, version_text, now);
    if (!inserted) return db::refused(inserted.error());
    // Read before the audit write, because another insert on this connection would replace the
    // value.
    const std::int64_t id = db.last_insert_rowid();
    if (auto a =
            auth::write_audit(db, actor, kAuditAction, fmt::format(kImportedTargetTemplate, source->key, id, sha256),
                              auth::AuditWord::pending_review);
        !a)
      return db::refused(a.error());
    message = fmt::format(kImportedTemplate, id, validated->record_count);
  }
  // Makes the version change and its audit row permanent together; if it fails, the prepared
  // message is dropped and the error returned.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return message;
}

}  // namespace payroll
