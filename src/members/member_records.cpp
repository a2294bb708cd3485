#include "members/member_records.h"

#include <fmt/format.h>

#include "db/settings.h"

namespace members {
namespace {

constexpr std::string_view kExpiryTemplate = "{:04}-{:02}-{:02}";

}  // namespace

db::Result<std::vector<MemberRow>> list_members(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT u.user_no,COALESCE(u.name,''),COALESCE(l.phone,''),COALESCE(m.plan_name,''),"
      "COALESCE(u.employment_start,''),COALESCE(a.mode,0),COALESCE(a.expire_enable,0),COALESCE(a.expire_y,0),"
      "COALESCE(a.expire_m,0),COALESCE(a.expire_d,0),COALESCE(u.card_tag,0),u.employment_status,m.valid_until "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no "
      "LEFT JOIN member_profiles m ON m.user_no=u.user_no "
      "LEFT JOIN legacy_user_profiles l ON l.user_no=u.user_no "
      "WHERE u.person_kind='member' ORDER BY u.user_no");
  if (!rows) return std::unexpected(rows.error());
  std::vector<MemberRow> out;
  out.reserve(rows->size());
  for (const db::Row& r : *rows) {
    MemberRow m;
    m.user_no = static_cast<std::uint32_t>(r[0].i);
    m.name = r[1].s;
    m.phone = r[2].s;
    m.plan_name = r[3].s;
    m.employment_start = r[4].s;
    m.access_mode = r[5].i;
    // The card machines keep the year as an offset from 2000.
    if (r[6].i != 0) m.access_expiry = fmt::format(kExpiryTemplate, 2000 + r[7].i, r[8].i, r[9].i);
    m.has_card = r[10].i != 0;
    m.employment_status = r[11].s;
    if (r[12].type != db::Value::Type::Null) m.valid_until = r[12].s;
    out.push_back(std::move(m));
  }
  return out;
}

db::Status revoke_member_share_links(db::Db& db, std::uint32_t user_no) {
  auto r = db.run("UPDATE member_share_links SET revoked_at=?1 WHERE user_no=?2 AND revoked_at IS NULL",
                  db::local_now_text(), user_no);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<std::vector<std::uint32_t>> members_revoked_on(db::Db& db, std::string_view date) {
  auto rows = db.query_rows("SELECT user_no FROM member_profiles WHERE substr(auto_revoked_at,1,10)=?1 ORDER BY user_no",
                            date);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::uint32_t> out;
  for (const db::Row& r : *rows) out.push_back(static_cast<std::uint32_t>(r[0].i));
  return out;
}

}  // namespace members
