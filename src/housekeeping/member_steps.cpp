#include "housekeeping/member_steps.h"

#include "members/auto_revoke.h"

namespace housekeeping {

void anonymize_expired_members(const db::Connect& connect) {
  auto db = connect();
  if (!db) return;
  members::run_member_anonymizing(*db, members::date_of(members::local_now_datetime()));
}

void revoke_ended_members(const db::Connect& connect) {
  auto db = connect();
  if (!db) return;
  members::run_member_auto_revoke(*db, members::local_now_datetime());
}

}  // namespace housekeeping
