/*
 * Keeps one short text per account and key, replaced or deleted in place. Both functions check the
 * key against a fixed list before they query, and both pick the table by the same sign test, so a
 * value is read from the table it was saved in. Database errors leave as refusals.
 */
#include "home/account_prefs.h"

#include <algorithm>
#include <array>

#include "db/settings.h"

namespace home {
namespace {

// The size has to match the entries: a larger one would add an empty view and make the empty key a
// known one.
constexpr std::array<std::string_view, 3> kPrefKeys = {"access_log_columns", "access_log_view", "people_columns"};

bool known_key(std::string_view key) { return std::find(kPrefKeys.begin(), kPrefKeys.end(), key) != kPrefKeys.end(); }

// The table is chosen by the sign of the id alone; both names are constants.
bool support_session(std::int64_t account_id) { return account_id < 0; }

}  // namespace

base::Outcome<std::string> read_account_pref(db::Db& db, std::int64_t account_id, std::string_view key) {
  if (!known_key(key)) return base::refuse(base::RefusalKind::invalid_input, kUnknownPrefText);
  auto v = db.query_text(support_session(account_id)
                             ? "SELECT value FROM auth_support_prefs WHERE account_id=?1 AND key=?2"
                             : "SELECT value FROM auth_account_prefs WHERE account_id=?1 AND key=?2",
                         static_cast<long long>(account_id), key);
  if (!v) return db::refused(v.error());
  // A missing row reads as empty, the same text that makes save_account_pref delete, so saving
  // back what was read changes no value.
  return v->value_or("");
}

base::Outcome<void> save_account_pref(db::Db& db, std::int64_t account_id, std::string_view key,
                                      std::string_view value) {
  if (!known_key(key)) return base::refuse(base::RefusalKind::invalid_input, kUnknownPrefText);
  // Bytes, not characters: 666 three-byte Chinese characters (1998 bytes) fit, 667 (2001 bytes) do
  // not.
  if (value.size() > kPrefMaxBytes) return base::refuse(base::RefusalKind::invalid_input, kPrefTooLongText);
  const bool support = support_session(account_id);
  // The number inside r is not looked at, so deleting a preference that was never stored succeeds.
  // The upsert relies on a unique index over account_id and key.
  db::Result<int> r =
      value.empty()
          ? db.run(support ? "DELETE FROM auth_support_prefs WHERE account_id=?1 AND key=?2"
                           : "DELETE FROM auth_account_prefs WHERE account_id=?1 AND key=?2",
                   static_cast<long long>(account_id), key)
          : db.run(support ? "INSERT INTO auth_support_prefs(account_id,key,value,updated_at) VALUES(?1,?2,?3,?4) "
                             "ON CONFLICT(account_id,key) DO UPDATE SET value=excluded.value,updated_at=excluded.updated_at"
                           : "INSERT INTO auth_account_prefs(account_id,key,value,updated_at) VALUES(?1,?2,?3,?4) "
                             "ON CONFLICT(account_id,key) DO UPDATE SET value=excluded.value,updated_at=excluded.updated_at",
                   static_cast<long long>(account_id), key, value, db::local_now_text());
  if (!r) return db::refused(r.error());
  return {};
}

}  // namespace home
