/*
 * Decides whether an account or group needs an e-mail address, and lets a signed-in account store
 * its own. Both questions rest on the same management-permission test, applied to one group's rows
 * or to the permissions an account has through its groups. Negative account ids stand for remote
 * support and are answered before the database is touched.
 */
#include "auth/account_email.h"

#include "auth/audit.h"
#include "auth/email.h"
#include "auth/groups.h"
#include "auth/route_permissions.h"

namespace auth {
namespace {

constexpr std::string_view kSupportCannotSetEmail = "遠端協助不能修改帳號 Email";
constexpr std::string_view kEmailRequired = "請填 Email";

}  // namespace

db::Result<bool> group_grants_management(db::Db& db, std::int64_t group_id) {
  // A group without permission rows gives an empty list, not an error.
  auto rows = db.query_rows("SELECT permission FROM auth_group_permissions WHERE group_id=?1", group_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> permissions;
  for (auto& r : *rows) permissions.push_back(std::move(r[0].s));
  return grants_management_permission(permissions);
}

db::Result<bool> account_email_missing(db::Db& db, std::int64_t account_id) {
  if (account_id < 0) return false;
  auto permissions = account_group_permissions(db, account_id);
  if (!permissions) return std::unexpected(permissions.error());
  // Without a management permission no address is needed, so the account row is not read.
  if (!grants_management_permission(*permissions)) return false;
  auto st = db.prepare("SELECT email,username FROM auth_accounts WHERE id=?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(account_id); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::Error{db::ErrorKind::NoRows, 0, {}});
  // Either column can supply the address: a user name that is itself a valid e-mail is enough.
  return !pick_valid_email(st->text(0), st->text(1)).has_value();
}

base::Outcome<std::string> save_account_email(db::Db& db, const AccountSession& session, std::string_view email) {
  if (session.id < 0) return base::refuse(base::RefusalKind::forbidden, kSupportCannotSetEmail);
  auto normal = normalize_email(email);
  if (!normal) return normal;
  // Normalizing may succeed with an empty result, which would otherwise erase the stored address.
  if (normal->empty()) return base::refuse(base::RefusalKind::invalid_input, kEmailRequired);
  // The address and its audit row are stored together or not at all.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  if (auto r = db.run("UPDATE auth_accounts SET email=?1 WHERE id=?2", *normal, session.id); !r)
    return db::refused(r.error());
  if (auto a = write_audit(db, session.id, "account_email", session.username + ";self", AuditWord::ok); !a)
    return db::refused(a.error());
  // The address is reported as saved only once the commit has succeeded.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return normal;
}

}  // namespace auth
