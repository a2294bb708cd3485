/*
 * Reads members out of the database for the other parts of the members code and builds the card
 * shown behind a share link. One statement and row_of give a member the same shape whether all are
 * listed or one is looked up. The share page goes from token to hash, from hash to owner and from
 * there to the member row, and gives up at the first condition that fails.
 */
#include "members/member_records.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "members/member_settings.h"
#include "members/member_texts.h"
#include "members/validity.h"

namespace members {
namespace {

constexpr std::string_view kValidUntilText = "有效到 {}";
constexpr std::string_view kNoEndText = "不限期限";
constexpr std::string_view kNamelessMember = "會員";
constexpr std::string_view kMaskChar = "＊";
constexpr std::size_t kTokenLength = 32;

// The column order is fixed by the indexes in row_of. Left joins keep members who lack an access
// row or a profile. The WHERE clause stays last because callers append an AND condition or an
// ORDER BY.
constexpr std::string_view kMemberRowsSql =
    "SELECT u.user_no,COALESCE(u.name,''),COALESCE(l.phone,''),COALESCE(m.plan_name,''),"
    "COALESCE(u.employment_start,''),a.mode,COALESCE(a.expire_enable,0),COALESCE(a.expire_y,0),"
    "COALESCE(a.expire_m,0),COALESCE(a.expire_d,0),COALESCE(u.card_tag,0),COALESCE(u.employment_status,''),"
    "COALESCE(m.valid_until,'') "
    "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
    "LEFT JOIN member_profiles m ON m.user_no=u.user_no "
    "LEFT JOIN legacy_user_profiles l ON l.user_no=u.user_no "
    "WHERE u.person_kind='member'";

MemberRow row_of(const db::Row& r) {
  MemberRow m;
  m.user_no = static_cast<std::uint32_t>(r[0].i);
  m.name = r[1].s;
  m.phone = r[2].s;
  m.plan_name = r[3].s;
  m.join_date = r[4].s;
  // The mode column is read without a default so that a missing access row shows as null; it
  // counts as mode 0, and so does an inactive person whatever mode is stored.
  m.access_mode = r[5].is_null() || r[11].s == "inactive" ? 0 : r[5].i;
  // The card machines keep the year as an offset from 2000.
  if (r[6].i != 0) {
    const base::Date d{std::chrono::year{static_cast<int>(2000 + r[7].i)},
                       std::chrono::month{static_cast<unsigned>(r[8].i)}, std::chrono::day{static_cast<unsigned>(r[9].i)}};
    // An impossible date such as 31 February leaves end_date empty. The raw numbers are tested
    // too, since a negative one could become a valid month or day in the unsigned cast. Stored
    // values 26, 12, 1 give 2026-12-01.
    if (d.ok() && r[8].i > 0 && r[9].i > 0) m.end_date = d;
  }
  m.has_card = r[10].i != 0;
  m.valid_until = r[12].s;
  return m;
}

// Accepts both letter cases, but the hash is taken over the text as given, so the same digits in
// another case do not find the link.
bool is_hex_token(std::string_view token) {
  if (token.size() != kTokenLength) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The characters of UTF-8 text, each as its own bytes.
std::vector<std::string_view> chars_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Takes at least one byte each turn, so the loop also ends on broken text.
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

db::Result<std::vector<MemberRow>> list_member_rows(db::Db& db) {
  auto rows = db.query_rows(std::string(kMemberRowsSql) + " ORDER BY u.user_no");
  if (!rows) return std::unexpected(rows.error());
  std::vector<MemberRow> out;
  out.reserve(rows->size());
  for (const db::Row& r : *rows) out.push_back(row_of(r));
  return out;
}

// A person who exists but is not a member is refused as not found, because the shared statement
// selects members only.
base::Outcome<MemberRow> find_member_row(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows(std::string(kMemberRowsSql) + " AND u.user_no=?1", user_no);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, fmt::format(kNotMemberRefusal, user_no));
  return row_of(rows->front());
}

std::string share_token_hash(std::string_view token) { return crypto::sha256_hex(token); }

// Links revoked earlier keep their first time of revocation.
db::Result<int> revoke_member_share_links(db::Db& db, std::uint32_t user_no) {
  return db.run("UPDATE member_share_links SET revoked_at=?1 WHERE user_no=?2 AND revoked_at IS NULL",
                db::local_now_text(), user_no);
}

// Keeps the first and last character: ABCD becomes A＊＊D. With two characters the last is masked as
// well, so AB becomes A＊, and a single character is returned as it is.
std::string masked_member_name(std::string_view name) {
  const std::vector<std::string_view> chars = chars_of(base::trim_space(name));
  if (chars.empty()) return std::string(kNamelessMember);
  if (chars.size() == 1) return std::string(chars.front());
  std::string out(chars.front());
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) out += kMaskChar;
  out += chars.size() == 2 ? kMaskChar : chars.back();
  return out;
}

// Every refusal is the same empty result, so the caller cannot tell an unknown token from an ended
// pass. The token's form is tested before the database is asked.
std::optional<MemberShareCard> member_share_page(db::Db& db, std::string_view token, base::Date today) {
  if (!is_hex_token(token)) return std::nullopt;
  const base::json::Value settings = load_member_settings(db);
  const base::json::Value* share = settings.find("share_link");
  if (!share || share->kind != base::json::Value::Kind::Bool || !share->boolean) return std::nullopt;
  auto owner = db.query_int("SELECT user_no FROM member_share_links WHERE token_hash=?1 AND revoked_at IS NULL",
                            share_token_hash(token));
  // The outer test is a failed query, the inner one a token without a live link.
  if (!owner || !*owner) return std::nullopt;
  auto row = find_member_row(db, static_cast<std::uint32_t>(**owner));
  if (!row) return std::nullopt;
  const MemberStatus status = member_status(row->access_mode, row->end_date, today);
  if (status == MemberStatus::revoked || status == MemberStatus::expired || !row->has_card) return std::nullopt;
  MemberShareCard card;
  // An end moment takes precedence over the end date and is checked against the clock, since the
  // status above knows only the day. The text drops the seconds: 2026-12-01 21:30:00 is shown up
  // to 21:30.
  if (!row->valid_until.empty()) {
    if (row->valid_until <= db::local_now_text()) return std::nullopt;
    card.validity_text = fmt::format(kValidUntilText, row->valid_until.substr(0, 16));
  } else if (row->end_date) {
    card.validity_text = fmt::format(kValidUntilText, base::format_date(*row->end_date));
  } else {
    card.validity_text = kNoEndText;
  }
  auto found = db.query_rows(
      "SELECT u.card_tag,COALESCE(g.name,'') FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
      "LEFT JOIN access_groups g ON g.id=a.group_id WHERE u.user_no=?1",
      row->user_no);
  if (!found || found->empty()) return std::nullopt;
  const db::Row& r = found->front();
  // The range is checked before the cast to 32 bits, which would otherwise wrap a larger value
  // into a different card number.
  if (r[0].is_null() || r[0].i < 0 || r[0].i > 0xFFFFFFFFLL) return std::nullopt;
  card.card_number = static_cast<std::uint32_t>(r[0].i);
  card.group_name = r[1].s;
  card.masked_name = masked_member_name(row->name);
  return card;
}

}  // namespace members
