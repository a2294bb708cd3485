// Console accounts: the login-name rule and the person identity an account or a person needs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/principal.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr const char* kLoginNameRule = "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）";
inline constexpr const char* kPositionAwaitsClearing = "用戶位置仍有設備待清除，不能重用";

// Trims, folds ASCII capitals and checks 1 to 80 bytes of letters, digits and ._-@+; the
// normalised name or the rule's text.
base::Outcome<std::string> validate_login_name(std::string_view name);

// Gives the user position a current person identity unless it has one. Refused as a conflict
// with kPositionAwaitsClearing while a card machine still has to clear it.
base::Outcome<void> ensure_person_identity(db::Db& db, std::uint32_t user_no);

// The identity id of the position's present occupant, or none. Read only.
db::Result<std::optional<std::int64_t>> find_current_person_id(db::Db& db, std::uint32_t user_no);

// The fields of POST /api/auth/account/save, as the router parsed them.
struct AccountSaveRequest {
  std::optional<std::int64_t> id;  // none: a new account
  std::optional<std::int64_t> approver_override;
  std::vector<std::int64_t> groups;
  std::optional<std::uint32_t> person_user_no;
  std::string username;
  std::string password;  // empty: keep the stored one (existing accounts)
  std::string current_password;
  std::string role;  // "general", "admin", "viewer", "employee" or "manager"
  std::vector<std::uint32_t> manager_user_nos;
  std::vector<std::int64_t> scope_departments;
  std::vector<std::uint32_t> scope_exclude;
  std::optional<std::string> email;  // none when the field was not sent
  bool enabled = false;
};

inline constexpr std::string_view kAccountCreated = "帳號已建立";
inline constexpr std::string_view kAccountSaved = "帳號已儲存；既有登入已撤銷";

// Creates or changes one console account, its person link, review scope, approver override and
// group, in one transaction that ends every session of a changed account. The success message
// or a refusal; a refusal leaves nothing changed.
base::Outcome<std::string> save_auth_account(db::Db& db, const AccountSession& session,
                                             const AccountSaveRequest& request);

// The distinct usable addresses of enabled accounts with a management permission, in id order.
db::Result<std::vector<std::string>> management_email_recipients(db::Db& db);

}  // namespace auth
