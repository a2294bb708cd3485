/*
 * Saves a person's access row with a single upsert once neither of its zones is found among the
 * retired ones, and builds the starting settings for a new person around the group that the
 * door-group code looks up. The save opens no transaction of its own, so check and write are one
 * step only inside the caller's.
 */
#include "access/user_access.h"

#include "access/door_groups.h"

namespace access_rights {

base::Outcome<void> save_user_access(db::Db& db, std::int32_t user_no, const UserAccess& a) {
  // Cached: batch changes save tens of thousands of rows on one connection.
  auto has_retired =
      db.query_int_cached("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='timezone_retired')");
  if (!has_retired) return db::refused(has_retired.error());
  // A statement that names a missing table cannot be prepared, so the table's presence is asked
  // first; without it no zone counts as retired.
  if (has_retired->value_or(0) != 0) {
    auto retired = db.query_int_cached("SELECT EXISTS(SELECT 1 FROM timezone_retired WHERE idx=?1 OR idx=?2)",
                                static_cast<int>(a.zone), static_cast<int>(a.zone2));
    if (!retired) return db::refused(retired.error());
    if (retired->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kRetiredZoneText);
  }
  // The update reuses the numbered values of the insert, so the arguments must keep the order of
  // the column list.
  auto r = db.run_cached(
      "INSERT INTO user_access(user_no,mode,zone,group_id,zone2,patrol,fp_card_omit,card_fp_omit,expire_enable,guest,"
      "pwd_change,antipassback,expire_y,expire_m,expire_d) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15) "
      "ON CONFLICT(user_no) DO UPDATE SET mode=?2,zone=?3,group_id=?4,zone2=?5,patrol=?6,fp_card_omit=?7,"
      "card_fp_omit=?8,expire_enable=?9,guest=?10,pwd_change=?11,antipassback=?12,expire_y=?13,expire_m=?14,"
      "expire_d=?15",
      static_cast<int>(user_no), static_cast<int>(a.mode), static_cast<int>(a.zone), a.group_id,
      static_cast<int>(a.zone2), a.patrol, a.fp_card_omit, a.card_fp_omit, a.expire_enable, a.guest, a.pwd_change,
      a.antipassback, static_cast<int>(a.expire_y), static_cast<int>(a.expire_m), static_cast<int>(a.expire_d));
  if (!r) return db::refused(r.error());
  return {};
}

db::Result<UserAccess> default_person_access(db::Db& db) {
  auto all = all_access_group_id(db);
  if (!all) return std::unexpected(all.error());
  UserAccess a;
  a.group_id = *all;
  a.mode = 1;
  a.fp_card_omit = true;
  a.card_fp_omit = true;
  return a;
}

}  // namespace access_rights
