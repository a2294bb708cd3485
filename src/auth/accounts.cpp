/*
 * Normalises login names, ties accounts to person identities, saves one account with everything
 * attached to it, and gathers the addresses for management mail. A save settles what it can from
 * the request alone, then opens an immediate transaction for the database checks and writes.
 * Person link, review scope, approver override and group are replaced rather than merged, so the
 * request must carry the full wanted state. Role sync, the administrator check and the audit entry
 * come after those writes, and the commit comes last.
 */
#include "auth/accounts.h"

#include <algorithm>
#include <set>

#include "auth/account_email.h"
#include "auth/account_texts.h"
#include "auth/audit.h"
#include "auth/email.h"
#include "auth/groups.h"
#include "auth/password.h"
#include "auth/route_permissions.h"
#include "base/strings.h"
#include "db/settings.h"

namespace auth {
namespace {

// Capitals are missing because validate_login_name folds them first. Bytes outside ASCII match
// nothing here, so accented or Chinese letters are refused.
bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@' || c == '+';
}

}  // namespace

// " Ops.Desk+1 " becomes "ops.desk+1", while a space inside the name is refused. The length is
// measured after trimming, so a name made only of spaces counts as empty.
base::Outcome<std::string> validate_login_name(std::string_view name) {
  while (!name.empty() && base::is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && base::is_space(name.back())) name.remove_suffix(1);
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded.empty() || folded.size() > 80) return base::refuse(base::RefusalKind::invalid_input, kLoginNameRule);
  for (char c : folded)
    if (!allowed(c)) return base::refuse(base::RefusalKind::invalid_input, kLoginNameRule);
  return folded;
}

// Retired rows are passed over, so none means that nobody holds the position now, even if someone
// once did.
db::Result<std::optional<std::int64_t>> find_current_person_id(db::Db& db, std::uint32_t user_no) {
  return db.query_int_cached("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
}

base::Outcome<void> ensure_person_identity(db::Db& db, std::uint32_t user_no) {
  // Runs before the look for an existing identity, so a position waiting to be cleared is refused
  // even if it already has one.
  auto waiting =
      db.query_int("SELECT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=?1 AND state!='verified')", user_no);
  if (!waiting) return db::refused(waiting.error());
  if (waiting->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, kPositionAwaitsClearing);
  // Test and insert are one statement, so a repeated call adds nothing and the position does not
  // gain a second current identity.
  auto r = db.run(
      "INSERT INTO person_identity(user_no,created_at) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM person_identity "
      "WHERE user_no=?1 AND retired_at IS NULL)",
      user_no, db::utc_now_text());
  if (!r) return db::refused(r.error());
  return {};
}

namespace {

constexpr std::string_view kBadKind = "帳號類型無效";
constexpr std::string_view kGeneralUnbound = "一般帳號不可綁定員工或主管範圍";
constexpr std::string_view kEmployeeNoScope = "員工自助帳號不可設定主管範圍";
constexpr std::string_view kEmployeeNeedsPerson = "員工自助帳號請選擇一位在職人員";
constexpr std::string_view kManagerNeedsSelf = "主管帳號請綁定主管本人";
constexpr std::string_view kManagerNotOwnReviewer = "主管不可把自己列入覆核範圍";
constexpr std::string_view kOneGroup = "一個帳號只能屬於一個群組";
constexpr std::string_view kGroupMissing = "選取的群組已不存在，請重新整理";
constexpr std::string_view kGroupNeedsEmail = "這個群組需要 Email（外網登入驗證碼、忘記密碼都寄到這裡），請填 Email";
constexpr std::string_view kOnlyEmployed = "只能綁定在職人員";
constexpr std::string_view kScopeDuplicate = "主管範圍有重複人員";
constexpr std::string_view kNoRename = "既有登入帳號不可重新命名";
constexpr std::string_view kOwnPasswordNeedsCurrent = "修改自己的登入密碼需驗證目前密碼";
constexpr std::string_view kAccountExists = "帳號已存在";
constexpr std::string_view kDepartmentsElsewhere = "負責部門請到「人員 → 部門與職務」設定部門主管或共同審核人";
constexpr std::string_view kScopeNeedsManager = "負責人員的帳號必須綁定主管本人";
constexpr std::string_view kIncludeAndExclude = "同一位人員不能同時加入與排除";
constexpr std::string_view kScopeOnlyEmployed = "負責範圍只能包含在職人員";
constexpr std::string_view kBadApprover = "指定的審核人帳號不存在、已停用，或就是本人";

// The account types behind the five role words: "general", "admin" and "viewer" all become
// general. After the role checks only the split between general and linked matters.
enum class Kind { general, employee, manager };


bool contains(const std::vector<std::uint32_t>& v, std::uint32_t n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}

}  // namespace

// Some checks, such as those on the review scope, run after the account row has been written. They
// may simply return, because nothing lasts until the commit at the end.
base::Outcome<std::string> save_auth_account(db::Db& db, const AccountSession& session,
                                             const AccountSaveRequest& req) {
  if (!has_system_permission(session.permissions)) return base::refuse(base::RefusalKind::forbidden, kNeedsAdmin);
  auto name = validate_login_name(req.username);
  if (!name) return std::unexpected(name.error());

  Kind kind;
  const bool has_team = !req.manager_user_nos.empty();
  const bool has_departments = !req.scope_departments.empty();
  if (req.role == "general" || req.role == "admin" || req.role == "viewer") {
    if (req.person_user_no || has_departments || has_team) return base::refuse(base::RefusalKind::invalid_input, kGeneralUnbound);
    kind = Kind::general;
  } else if (req.role == "employee") {
    if (has_team || has_departments) return base::refuse(base::RefusalKind::invalid_input, kEmployeeNoScope);
    if (!req.person_user_no) return base::refuse(base::RefusalKind::invalid_input, kEmployeeNeedsPerson);
    kind = Kind::employee;
  } else if (req.role == "manager") {
    if (!req.person_user_no) return base::refuse(base::RefusalKind::invalid_input, kManagerNeedsSelf);
    if (contains(req.manager_user_nos, *req.person_user_no)) return base::refuse(base::RefusalKind::invalid_input, kManagerNotOwnReviewer);
    kind = Kind::manager;
  } else {
    return base::refuse(base::RefusalKind::invalid_input, kBadKind);
  }
  // When this is true, the role checks have proved that `person_user_no` is set. The later
  // dereferences of it rely on that.
  const bool linked = kind != Kind::general;

  // The set drops repeats, so [3, 3] counts as one group and passes, while [3, 4] is refused.
  std::set<std::int64_t> groups(req.groups.begin(), req.groups.end());
  if (groups.size() > 1) return base::refuse(base::RefusalKind::invalid_input, kOneGroup);

  // An empty password means "keep" only for an existing account; for a new one it goes to
  // hash_new_password like any other. Hashing happens before the transaction opens, so the write
  // lock is not held meanwhile.
  const bool keep_password = req.id && req.password.empty();
  std::string new_hash;
  if (!keep_password) {
    auto h = hash_new_password(req.password);
    if (!h) return base::refuse(base::RefusalKind::invalid_input, h.error().text);
    new_hash = std::move(*h);
  }

  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());

  std::vector<std::string> group_names;
  bool group_needs_email = false;
  for (std::int64_t g : groups) {
    auto gname = db.query_text("SELECT name FROM auth_groups WHERE id=?1", g);
    if (!gname) return db::refused(gname.error());
    if (!*gname) return base::refuse(base::RefusalKind::not_found, kGroupMissing);
    group_names.push_back(**gname);
    auto management = group_grants_management(db, g);
    if (!management) return db::refused(management.error());
    // Plain assignment is enough because at most one group gets this far. With several groups the
    // last would overwrite the others.
    group_needs_email = *management;
  }

  // An email that was sent is normalised, or the save is refused. If the field was not sent, an
  // existing account keeps its stored value and a new one starts empty, so leaving the field out
  // differs from sending it blank.
  std::string first_email;
  if (req.email) {
    auto normal = normalize_email(*req.email);
    if (!normal) return std::unexpected(normal.error());
    first_email = std::move(*normal);
  } else if (req.id) {
    auto stored = db.query_text("SELECT email FROM auth_accounts WHERE id=?1", *req.id);
    if (!stored) return db::refused(stored.error());
    first_email = stored->value_or("");
  }
  // The login name is the second candidate. The chosen address is what gets stored, with empty
  // text when neither will do.
  const std::string email = pick_valid_email(first_email, *name).value_or("");
  if (group_needs_email && email.empty()) return base::refuse(base::RefusalKind::invalid_input, kGroupNeedsEmail);

  // The person linked must be "active". The review scope below is judged differently: it also
  // admits "leave_pending" but requires staff.
  if (linked) {
    auto employed = db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active')",
                                 *req.person_user_no);
    if (!employed) return db::refused(employed.error());
    if (employed->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kOnlyEmployed);
  }
  // [4, 4, 7] makes a set of two from three entries and is refused. Repeats in the exclude list
  // are merged silently further down.
  if (std::set<std::uint32_t>(req.manager_user_nos.begin(), req.manager_user_nos.end()).size() !=
      req.manager_user_nos.size())
    return base::refuse(base::RefusalKind::invalid_input, kScopeDuplicate);

  std::int64_t account_id;
  if (req.id) {
    account_id = *req.id;
    std::string stored_name, stored_hash;
    {
      // The inner block ends the prepared statement before the UPDATE on the same table, and both
      // columns are kept in strings that outlive it.
      auto st = db.prepare("SELECT username,password_hash FROM auth_accounts WHERE id=?1");
      if (!st) return db::refused(st.error());
      if (auto b = st->bind_all(account_id); !b) return db::refused(b.error());
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
      stored_name = st->text(0);
      stored_hash = st->text(1);
    }
    // The name is compared in its normalised form and must be sent even when only other fields
    // change.
    if (stored_name != *name) return base::refuse(base::RefusalKind::invalid_input, kNoRename);
    const bool own = account_id == session.id;
    const bool new_password = !keep_password;
    // The current password is asked for only when administrators change their own. Setting
    // somebody else's needs none, but the update below then makes that person choose a new one.
    if (own && new_password && !verify_password(req.current_password, stored_hash))
      return base::refuse(base::RefusalKind::invalid_input, kOwnPasswordNeedsCurrent);
    // The parameters bind by number, so ?5 standing before ?4 is harmless. The must-change mark is
    // set only for a new password on another's account and otherwise keeps its value. Saving also
    // clears any stored reason for disabling.
    if (auto r = db.run("UPDATE auth_accounts SET enabled=?1,disabled_reason=NULL,password_hash=?2,"
                        "must_change_password=CASE WHEN ?3 THEN 1 ELSE must_change_password END,email=?5 WHERE id=?4",
                        req.enabled, new_password ? new_hash : stored_hash, new_password && !own, account_id, email);
        !r)
      return db::refused(r.error());
    // Happens on every save of an existing account, even if only the email changed, and ends the
    // administrator's own session when the account is theirs.
    if (auto r = db.run("DELETE FROM auth_sessions WHERE account_id=?1", account_id); !r) return db::refused(r.error());
  } else {
    // The requested role is not stored: the row starts as 'viewer', and sync_account_roles runs
    // before the commit. A new account must change its password.
    if (auto r = db.run("INSERT INTO auth_accounts(username,password_hash,role,enabled,must_change_password,email) "
                        "VALUES(?1,?2,'viewer',?3,1,?4)",
                        *name, new_hash, req.enabled, email);
        !r)
      return base::refuse(base::RefusalKind::conflict, kAccountExists);
    // Has to be read before any other insert, since SQLite reports only the connection's latest
    // row id.
    account_id = db.last_insert_rowid();
  }

  // Read before the link is deleted, because the old person is needed below to remove an override
  // that no longer applies. Deleting first also lets an unchanged link be inserted again without
  // colliding with its own row.
  auto previous = db.query_int("SELECT user_no FROM auth_account_people WHERE account_id=?1", account_id);
  if (!previous) return db::refused(previous.error());
  if (auto r = db.run("DELETE FROM auth_account_people WHERE account_id=?1", account_id); !r) return db::refused(r.error());
  if (linked) {
    const std::uint32_t person = *req.person_user_no;
    // An identity is created only if none exists, so a person who already has one is linked
    // without the pending-clear check. After creating it, the id is looked up again because
    // ensure_person_identity does not return it.
    auto identity = find_current_person_id(db, person);
    if (!identity) return db::refused(identity.error());
    if (!*identity) {
      if (auto s = ensure_person_identity(db, person); !s) return std::unexpected(s.error());
      identity = find_current_person_id(db, person);
      if (!identity) return db::refused(identity.error());
      if (!*identity) return base::refuse(base::RefusalKind::not_found, kNoIdentity);
    }
    if (auto r = db.run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,?2,?3)", account_id,
                        person, **identity);
        !r)
      return base::refuse(base::RefusalKind::conflict, kPersonTaken);
  }

  // General and employee accounts with departments were refused earlier, so only a manager request
  // can be stopped here.
  const std::set<std::int64_t> departments(req.scope_departments.begin(), req.scope_departments.end());
  if (!departments.empty()) return base::refuse(base::RefusalKind::invalid_input, kDepartmentsElsewhere);
  if (!linked && (has_team || !req.scope_exclude.empty())) return base::refuse(base::RefusalKind::invalid_input, kScopeNeedsManager);
  if (linked && contains(req.manager_user_nos, *req.person_user_no)) return base::refuse(base::RefusalKind::invalid_input, kManagerNotOwnReviewer);
  const std::set<std::uint32_t> exclude(req.scope_exclude.begin(), req.scope_exclude.end());
  for (std::uint32_t n : req.manager_user_nos)
    if (exclude.contains(n)) return base::refuse(base::RefusalKind::invalid_input, kIncludeAndExclude);
  // Included people come first and excluded ones after, and the insert loop tells them apart by
  // index. With includes [4, 7] and exclude {9}, positions 0 and 1 are stored as "include" and
  // position 2 as "exclude".
  std::vector<std::uint32_t> scope = req.manager_user_nos;
  scope.insert(scope.end(), exclude.begin(), exclude.end());
  for (std::uint32_t n : scope) {
    auto ok = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending') AND "
        "person_kind='staff')",
        n);
    if (!ok) return db::refused(ok.error());
    if (ok->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kScopeOnlyEmployed);
  }
  if (auto r = db.run("DELETE FROM approval_people WHERE account_id=?1", account_id); !r) return db::refused(r.error());
  for (std::size_t i = 0; i < scope.size(); ++i)
    if (auto r = db.run("INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) VALUES(?1,?2,?3)", account_id,
                        scope[i], i < req.manager_user_nos.size() ? "include" : "exclude");
        !r)
      return db::refused(r.error());

  // An override is keyed by person, not by account. When an account moves from person 12 to person
  // 15, or loses its link, the override of person 12 has to be deleted separately.
  if (*previous && (!linked || static_cast<std::uint32_t>(**previous) != *req.person_user_no))
    if (auto r = db.run("DELETE FROM approval_overrides WHERE user_no=?1", **previous); !r) return db::refused(r.error());
  if (linked) {
    const std::uint32_t person = *req.person_user_no;
    // A missing value or one below 1 removes the override. Otherwise the approver must be a
    // different account that is enabled.
    if (req.approver_override && *req.approver_override >= 1) {
      auto ok = db.query_int("SELECT EXISTS(SELECT 1 FROM auth_accounts WHERE id=?1 AND enabled=1 AND id<>?2)",
                             *req.approver_override, account_id);
      if (!ok) return db::refused(ok.error());
      if (ok->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kBadApprover);
      if (auto r = db.run("INSERT OR REPLACE INTO approval_overrides(user_no,account_id) VALUES(?1,?2)", person,
                          *req.approver_override);
          !r)
        return db::refused(r.error());
    } else if (auto r = db.run("DELETE FROM approval_overrides WHERE user_no=?1", person); !r) {
      return db::refused(r.error());
    }
  }

  // Clears the old membership first, so a request without groups leaves the account in none.
  if (auto r = db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account_id); !r) return db::refused(r.error());
  for (std::int64_t g : groups)
    if (auto r = db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id, g); !r)
      return db::refused(r.error());

  // Comes after the group and enabled changes so that the check judges the final state.
  // Administrators can lose the role by saving their own account, and this stops the last one from
  // doing so.
  if (auto s = sync_account_roles(db); !s) return db::refused(s.error());
  auto guard = check_system_admin_remains(db);
  if (!guard) return db::refused(guard.error());
  if (*guard) return base::refuse(base::RefusalKind::conflict, **guard);

  // Gives text such as "ops;person=12;departments=0;team=2;exclude=1;groups=Night". Scope lists
  // appear only as counts, and the password and email fields are left out.
  std::string target = *name + ";person=" + (linked ? std::to_string(*req.person_user_no) : std::string("none")) +
                       ";departments=" + std::to_string(departments.size()) +
                       ";team=" + std::to_string(req.manager_user_nos.size()) +
                       ";exclude=" + std::to_string(exclude.size()) + ";groups=";
  for (std::size_t i = 0; i < group_names.size(); ++i) target += (i ? "," : "") + group_names[i];
  if (auto a = write_audit(db, session.id, "account_save", target, AuditWord::ok); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return std::string(req.id ? kAccountSaved : kAccountCreated);
}

// Permissions are looked up account by account, and one failed lookup fails the whole call rather
// than returning a shorter list.
db::Result<std::vector<std::string>> management_email_recipients(db::Db& db) {
  auto rows = db.query_rows("SELECT id,email,username FROM auth_accounts WHERE enabled=1 ORDER BY id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (const auto& r : *rows) {
    auto permissions = account_group_permissions(db, r[0].i);
    if (!permissions) return std::unexpected(permissions.error());
    if (!grants_management_permission(*permissions)) continue;
    auto address = pick_valid_email(r[1].s, r[2].s);
    // The linear search keeps the first occurrence in id order, which a sorted set would lose. If
    // accounts 3 and 8 share an address, it appears once, at the place of account 3.
    if (address && std::find(out.begin(), out.end(), *address) == out.end()) out.push_back(std::move(*address));
  }
  return out;
}

}  // namespace auth
