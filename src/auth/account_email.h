// E-mail addresses of console accounts: accounts and groups that hold a management permission
// need an address (remote-login and password-reset codes are mailed to it), and each account
// may store its own address.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "auth/principal.h"
#include "db/sqlite.h"

namespace auth {

// Whether the group's permissions include a management permission.
db::Result<bool> group_grants_management(db::Db& db, std::int64_t group_id);

// Whether the account holds a management permission but has no usable address (neither its
// e-mail nor its user name). False for remote-support principals; a missing account is an error.
db::Result<bool> account_email_missing(db::Db& db, std::int64_t account_id);

// POST /api/auth/my-email: stores the signed-in account's own address with its audit row, in
// one transaction; the stored normal form or a refusal.
base::Outcome<std::string> save_account_email(db::Db& db, const AccountSession& session, std::string_view email);

}  // namespace auth
