/*
 * Manages the login accounts of people, the change of one's own password and the two-step reset by
 * mailed code. Each function that changes an account works inside one transaction and returns
 * without committing when a step fails; a wrong reset code is different, as its count is committed
 * on purpose. start_password_reset leaves a hashed challenge row, which finish_password_reset
 * finds again by the hash of the token, checks and removes. Storing a new password also deletes
 * the account's sessions in the same transaction. Clear one-time passwords go back to the caller,
 * while the database gets their hashes.
 */
#include "auth/person_login.h"

#include "auth/account_texts.h"
#include "auth/accounts.h"
#include "auth/audit.h"
#include "auth/email.h"
#include "auth/groups.h"
#include "auth/login.h"
#include "auth/mailer.h"
#include "auth/password.h"
#include "auth/route_permissions.h"
#include "auth/secrets.h"
#include "auth/sessions.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "base/json.h"
#include "base/strings.h"

namespace auth {
namespace {

namespace json = base::json;

constexpr std::string_view kWrongCurrentPassword = "目前密碼不正確";
constexpr std::string_view kPersonMissing = "找不到這位人員，請重新整理";
constexpr std::string_view kManagedAccount = "這個帳號有管理權限，只有系統管理者能修改";
constexpr std::string_view kLeftNoAccount = "已離職人員不能建立登入帳號";
constexpr std::string_view kNameInUse = "這個登入帳號已被使用";
constexpr std::string_view kCreated = "已建立登入帳號 ";
// The login name is placed between head and tail, so the trailing space here and the leading
// separator of the tail are part of the message.
constexpr std::string_view kRenamedHead = "登入帳號已改為 ";
constexpr std::string_view kRenamedTail = "；原本的登入已登出";
constexpr std::string_view kUnchanged = "登入帳號沒有變更";
constexpr std::string_view kReenabled = "已重新啟用 ";
constexpr std::string_view kNoAccount = "這位人員沒有登入帳號";
constexpr std::string_view kDisabledHead = "已停用登入帳號 ";
constexpr std::string_view kNoAccountYet = "這位人員還沒有登入帳號";
constexpr std::string_view kAccountDisabled = "帳號已停用，請先重新啟用";
constexpr std::string_view kSelfApproveKey = "single_admin_self_approve";

// Enough to look at a person's login state, but not to change an existing account: that also has
// to pass can_manage_person_login.
bool may_see_people(const std::vector<std::string>& permissions) {
  return has_system_permission(permissions) || has_permission(permissions, "people");
}

// The account as it was read, before any update. save_person_account relies on these old values to
// tell a rename from a re-enable and to write the former name to the audit.
struct LinkedAccount {
  std::int64_t id = 0;
  std::string username;
  bool enabled = false;
};

// Two levels of result: the outer one fails on a database error, the inner optional is empty when
// the person has no linked account. Callers must test both before using the account.
db::Result<std::optional<LinkedAccount>> person_login_account(db::Db& db, std::uint32_t user_no) {
  auto rows = db.query_rows(
      "SELECT a.id,a.username,a.enabled FROM auth_account_people p JOIN auth_accounts a ON a.id=p.account_id "
      "WHERE p.user_no=?1",
      user_no);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<LinkedAccount>{};
  auto& r = rows->front();
  return std::optional<LinkedAccount>{LinkedAccount{r[0].i, std::move(r[1].s), r[2].i != 0}};
}

// The person's employment status, or the refusal for an unknown person.
base::Outcome<std::string> person_employment_status(db::Db& db, std::uint32_t user_no) {
  auto status = db.query_text("SELECT employment_status FROM users WHERE user_no=?1", user_no);
  if (!status) return db::refused(status.error());
  if (!*status) return base::refuse(base::RefusalKind::not_found, kPersonMissing);
  return std::move(**status);
}

// own_id is the account that may keep its name. IS NOT also works with NULL: with own id 7, row 7
// is skipped, and with no own id every row with that name counts. A plain <> would compare against
// NULL and never find a taken name.
db::Result<bool> login_name_taken(db::Db& db, std::string_view name, std::optional<std::int64_t> own_id) {
  auto taken =
      db.query_int("SELECT EXISTS(SELECT 1 FROM auth_accounts WHERE username=?1 AND id IS NOT ?2)", name, own_id);
  if (!taken) return std::unexpected(taken.error());
  return taken->value_or(0) != 0;
}

// People administrators may manage accounts without group rights; the rest needs `system`.
base::Outcome<void> can_manage_person_login(db::Db& db, const std::vector<std::string>& permissions,
                                            std::int64_t account_id) {
  // The session's permissions are weighed against those the target account holds through groups.
  // One group permission on the target is enough to refuse a caller who has only the people
  // permission, so such a caller cannot take over a stronger account by resetting its password.
  if (has_system_permission(permissions)) return {};
  if (!has_permission(permissions, "people")) return base::refuse(base::RefusalKind::forbidden, kNeedsPeoplePermission);
  auto held = account_group_permissions(db, account_id);
  if (!held) return db::refused(held.error());
  if (!held->empty()) return base::refuse(base::RefusalKind::forbidden, kManagedAccount);
  return {};
}

// The clear text is meant for the answer to the caller; only the hash belongs in the database.
struct NewPassword {
  std::string clear;
  std::string hash;
};

base::Outcome<NewPassword> one_time_password() {
  auto clear = temporary_password();
  if (!clear) return std::unexpected(clear.error());
  auto hash = hash_new_password(*clear);
  // The kind is set to unavailable whatever the hash refusal was: the password was generated here,
  // so the caller has no input to correct. The text is kept.
  if (!hash) return base::refuse(base::RefusalKind::unavailable, hash.error().text);
  return NewPassword{std::move(*clear), std::move(*hash)};
}

// For position 12 and login u12 this gives "user_no=12;login=u12".
std::string person_target(std::uint32_t user_no, std::string_view login) {
  return "user_no=" + std::to_string(user_no) + ";login=" + std::string(login);
}

std::string reset_target(std::string_view name, std::string_view client) {
  return std::string(name) + " (" + std::string(client) + ")";
}

// Collects the differences of all 32 bytes instead of stopping at the first one, so the time taken
// does not show how much of a digest matched. A stored value of another length never matches.
bool digests_equal(std::string_view a, std::string_view b) {
  if (a.size() != 32 || b.size() != 32) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < 32; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Counts bytes and accepts ASCII digits only: "012345" passes, while "12345 " and full-width
// digits fail. Leading zeros matter, so the code stays text and is never turned into a number.
bool is_six_digits(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

ResetOutcome storage_failure() { return {ResetCode::storage}; }

bool mail_possible() {
  auto m = mailer();
  return m && m->can_send();
}

}  // namespace

base::Outcome<SessionLogin> change_own_password(db::Db& db, const AccountSession& session,
                                                std::string_view current_password,
                                                std::string_view new_password, SessionKind kind) {
  // Hashing comes before the transaction because it is slow and may wait for a turn; other writers
  // are not held up meanwhile. A new password that breaks the length rule is therefore refused
  // before the current one is checked.
  auto hash = hash_new_password(new_password);
  if (!hash) return base::refuse(base::RefusalKind::invalid_input, hash.error().text);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // Read inside the transaction, so the hash being checked is the one being replaced. An account
  // that was disabled since the session was opened gives no row and ends in the NoRows refusal.
  auto stored = db.query_text("SELECT password_hash FROM auth_accounts WHERE id=?1 AND enabled=1", session.id);
  if (!stored) return db::refused(stored.error());
  if (!*stored) return db::refused(db::Error{db::ErrorKind::NoRows, 0, {}});
  if (!verify_password(current_password, **stored)) return base::refuse(base::RefusalKind::invalid_input, kWrongCurrentPassword);
  if (auto r =
          db.run("UPDATE auth_accounts SET password_hash=?1,must_change_password=0 WHERE id=?2", *hash, session.id);
      !r)
    return db::refused(r.error());
  // This includes the session making the request, so the replacement must be created after the
  // delete; the other way round it would be removed too.
  if (auto r = db.run("DELETE FROM auth_sessions WHERE account_id=?1", session.id); !r) return db::refused(r.error());
  auto login = create_session(db, session.id, session.username, session.role, kind);
  if (!login) return base::refuse(base::RefusalKind::storage, login.error().text);
  if (auto a = write_audit(db, session.id, "password_change", session.username, AuditWord::ok); !a)
    return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return *login;
}

base::Outcome<base::Document> person_login_status(db::Db& db, const std::vector<std::string>& permissions,
                                               std::uint32_t user_no) {
  if (!may_see_people(permissions)) return base::refuse(base::RefusalKind::forbidden, kNeedsPeoplePermission);
  if (auto status = person_employment_status(db, user_no); !status) return std::unexpected(status.error());
  auto account = person_login_account(db, user_no);
  if (!account) return db::refused(account.error());
  // A person without an account gets only these two keys. manageable is true because there is no
  // account whose group permissions could stand in the way.
  if (!*account) return base::answer_with_ok(true, json::Object{{"manageable", true}, {"username", nullptr}});
  auto must_change = db.query_int("SELECT must_change_password FROM auth_accounts WHERE id=?1", (*account)->id);
  if (!must_change) return db::refused(must_change.error());
  auto manage = can_manage_person_login(db, permissions, (*account)->id);
  // Being forbidden to manage is a normal answer here and becomes manageable=false. Any other
  // refusal means the check itself failed and is passed on.
  if (!manage && manage.error().kind != base::RefusalKind::forbidden)
    return std::unexpected(manage.error());
  return base::answer_with_ok(true, json::Object{{"enabled", (*account)->enabled},
                                                 {"manageable", manage.has_value()},
                                                 {"must_change_password", must_change->value_or(0) != 0},
                                                 {"username", (*account)->username}});
}

base::Outcome<PersonAccountResult> save_person_account(db::Db& db, const AccountSession& session,
                                                       std::uint32_t user_no, std::string_view login) {
  if (!may_see_people(session.permissions)) return base::refuse(base::RefusalKind::forbidden, kNeedsPeoplePermission);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto status = person_employment_status(db, user_no);
  if (!status) return std::unexpected(status.error());
  auto linked = person_login_account(db, user_no);
  if (!linked) return db::refused(linked.error());
  // Trimmed first, so a name of blanks counts as empty and takes the disabling path.
  const std::string_view requested = base::trim_ascii(login);
  const bool left = *status == "inactive";

  PersonAccountResult result;
  // Two facts choose the branch: whether a name was given and whether an account is linked. Name
  // without account creates, name with account updates, no name without account only reports, and
  // no name with account disables.
  if (!requested.empty() && !*linked) {
    if (left) return base::refuse(base::RefusalKind::conflict, kLeftNoAccount);
    auto name = validate_login_name(requested);
    if (!name) return std::unexpected(name.error());
    auto taken = login_name_taken(db, *name, std::nullopt);
    if (!taken) return db::refused(taken.error());
    if (*taken) return base::refuse(base::RefusalKind::conflict, kNameInUse);
    // The generated password is stored with must_change_password=1, so it is marked for
    // replacement from the start.
    auto password = one_time_password();
    if (!password) return std::unexpected(password.error());
    if (auto r = db.run("INSERT INTO auth_accounts(username,password_hash,role,enabled,must_change_password) "
                        "VALUES(?1,?2,'viewer',1,1)",
                        *name, password->hash);
        !r)
      return db::refused(r.error());
    // Has to be read right after the account insert: ensure_person_identity may insert a row of
    // its own, and the last row id would then be that of the identity.
    const std::int64_t account_id = db.last_insert_rowid();
    auto identity = find_current_person_id(db, user_no);
    if (!identity) return db::refused(identity.error());
    if (!*identity) {
      // Only a status comes back, so the identity is looked up a second time to get its id. While
      // the position still awaits clearing this step is refused, and the account inserted above is
      // not committed either.
      if (auto s = ensure_person_identity(db, user_no); !s) return std::unexpected(s.error());
      identity = find_current_person_id(db, user_no);
      if (!identity) return db::refused(identity.error());
      if (!*identity) return base::refuse(base::RefusalKind::not_found, kNoIdentity);
    }
    if (auto r = db.run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,?2,?3)", account_id,
                        user_no, **identity);
        !r)
      return base::refuse(base::RefusalKind::conflict, kPersonTaken);
    if (auto a = write_audit(db, session.id, "person_login_create", person_target(user_no, *name), AuditWord::ok); !a)
      return db::refused(a.error());
    result = {std::string(kCreated) + *name, std::move(password->clear)};
  } else if (!requested.empty()) {
    const LinkedAccount& account = **linked;
    if (auto m = can_manage_person_login(db, session.permissions, account.id); !m) return std::unexpected(m.error());
    auto name = validate_login_name(requested);
    if (!name) return std::unexpected(name.error());
    // Passing the account's own id lets it be saved under its present name, which is how a
    // disabled account is re-enabled without a rename.
    auto taken = login_name_taken(db, *name, account.id);
    if (!taken) return db::refused(taken.error());
    if (*taken) return base::refuse(base::RefusalKind::conflict, kNameInUse);
    // An inactive person's account can be renamed, but both CASE expressions then keep enabled and
    // disabled_reason as they are. For anyone else, saving a name also enables the account.
    const bool reenable = !left;
    if (auto r = db.run("UPDATE auth_accounts SET username=?1,enabled=CASE WHEN ?2 THEN 1 ELSE enabled END,"
                        "disabled_reason=CASE WHEN ?2 THEN NULL ELSE disabled_reason END WHERE id=?3",
                        *name, reenable, account.id);
        !r)
      return db::refused(r.error());
    // Compares the validated name with the old one, so input that validates to the present name is
    // no rename and leaves the sessions alone.
    const bool renamed = *name != account.username;
    if (renamed)
      if (auto r = db.run("DELETE FROM auth_sessions WHERE account_id=?1", account.id); !r) return db::refused(r.error());
    // Written even when nothing changed. A rename from u12 to u13 is recorded as
    // "user_no=12;login=u13;was=u12".
    if (auto a = write_audit(db, session.id, "person_login_update",
                             person_target(user_no, *name) + ";was=" + account.username, AuditWord::ok);
        !a)
      return db::refused(a.error());
    // A rename wins over the other messages, even if the account was re-enabled too. With the same
    // name, an enabled account or an inactive person's account reports no change; only a disabled
    // account that was switched on reports re-enabling.
    if (renamed)
      result.message = std::string(kRenamedHead) + *name + std::string(kRenamedTail);
    else if (account.enabled || !reenable)
      result.message = kUnchanged;
    else
      result.message = std::string(kReenabled) + *name;
  } else if (!*linked) {
    result.message = kNoAccount;
  } else {
    const LinkedAccount& account = **linked;
    if (auto m = can_manage_person_login(db, session.permissions, account.id); !m) return std::unexpected(m.error());
    if (auto r = db.run("UPDATE auth_accounts SET enabled=0,disabled_reason=NULL WHERE id=?1", account.id); !r)
      return db::refused(r.error());
    if (auto r = db.run("DELETE FROM auth_sessions WHERE account_id=?1", account.id); !r) return db::refused(r.error());
    // Must run after the update, so that it judges the accounts as they would be with this one
    // disabled. A text in the result is the reason to refuse, and returning before the commit
    // drops the disabling and the session delete.
    auto guard = check_system_admin_remains(db);
    if (!guard) return db::refused(guard.error());
    if (*guard) return base::refuse(base::RefusalKind::conflict, **guard);
    if (auto a = write_audit(db, session.id, "person_login_disable", person_target(user_no, account.username),
                             AuditWord::ok);
        !a)
      return db::refused(a.error());
    result.message = std::string(kDisabledHead) + account.username;
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return result;
}

base::Outcome<std::string> reset_person_password(db::Db& db, const AccountSession& session,
                                                 std::uint32_t user_no) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto linked = person_login_account(db, user_no);
  if (!linked) return db::refused(linked.error());
  if (!*linked) return base::refuse(base::RefusalKind::not_found, kNoAccountYet);
  const LinkedAccount& account = **linked;
  // Needs the id of the target account, so it can only follow the lookup. It covers the people
  // permission as well as the account's own group permissions.
  if (auto m = can_manage_person_login(db, session.permissions, account.id); !m) return std::unexpected(m.error());
  // A reset does not re-enable: the account must first be saved again with a name.
  if (!account.enabled) return base::refuse(base::RefusalKind::conflict, kAccountDisabled);
  auto password = one_time_password();
  if (!password) return std::unexpected(password.error());
  if (auto r = db.run("UPDATE auth_accounts SET password_hash=?1,must_change_password=1 WHERE id=?2", password->hash,
                      account.id);
      !r)
    return db::refused(r.error());
  // Logins opened with the old password end together with it.
  if (auto r = db.run("DELETE FROM auth_sessions WHERE account_id=?1", account.id); !r) return db::refused(r.error());
  // Matches the "user:" key exactly; counters kept under other principals stay.
  if (auto r = db.run("DELETE FROM auth_limits WHERE principal=?1", "user:" + account.username); !r)
    return db::refused(r.error());
  if (auto a =
          write_audit(db, session.id, "person_login_reset", person_target(user_no, account.username), AuditWord::ok);
      !a)
    return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  // Handed out only after the commit, so the caller never receives a password that was not stored.
  return std::move(password->clear);
}

std::expected<std::string, ResetOutcome> start_password_reset(db::Db& db, std::string_view username,
                                                              std::string_view client, const ResetPolicy& policy) {
  if (!mail_possible()) return std::unexpected(ResetOutcome{ResetCode::refused, 0, std::string(kNoMailSender)});
  // Made before the name is looked at, because the paths that send no mail return a token as well.
  auto token = secure_random_token();
  if (!token) return std::unexpected(ResetOutcome{ResetCode::internal});
  auto name = validate_login_name(username);
  if (!name) return std::move(*token);  // nothing is stored or sent for a name that cannot exist

  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(storage_failure());
  const LimitPrincipals principals = reset_limit_principals(*name, client);
  // Tested before counting, so a request that is already blocked adds nothing to the counters. The
  // result may also be a storage error, hence the check of its code.
  if (auto blocked = any_principal_blocked(db, principals, policy.login_lock_minutes))
    return std::unexpected(blocked->code == LoginRefusal::blocked ? ResetOutcome{ResetCode::blocked, blocked->minutes}
                                                                  : storage_failure());
  // Every request that gets this far is counted, whether or not the account exists. The count is
  // kept only by a commit, which is why the path without an address commits too.
  if (record_login_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes))
    return std::unexpected(storage_failure());

  const std::string target = reset_target(*name, client);
  auto rows = db.query_rows("SELECT id,email FROM auth_accounts WHERE username=?1 AND enabled=1", *name);
  if (!rows) return std::unexpected(storage_failure());
  std::optional<std::string> address;
  std::int64_t account_id = 0;
  if (!rows->empty()) {
    account_id = rows->front()[0].i;
    address = pick_valid_email(rows->front()[1].s, *name);
  }
  // An unknown name, a disabled account and an account without a usable address all end here. The
  // token returned has no challenge row, so finishing with it answers expired.
  if (!address) {
    if (!write_audit(db, std::nullopt, "password_reset", target, AuditWord::no_email) || !tx->commit())
      return std::unexpected(storage_failure());
    return std::move(*token);
  }

  auto code = random_six_digit_code();
  if (!code) return std::unexpected(storage_failure());
  const auto now = static_cast<long long>(db::unix_now());
  // Kept between one and 30 minutes: 0 gives 60 seconds, 10 gives 600 and 45 gives 1800.
  const long long lifetime =
      policy.code_minutes == 0 ? 60 : static_cast<long long>(std::min(policy.code_minutes, 30u)) * 60;
  const db::Value token_hash = db::Value::blob(crypto::sha256_bytes(*token));
  // Also removes the account's earlier challenge, so only the newest code can be used. The row
  // holds hashes alone: the clear token goes to the caller and the clear code to the mailbox.
  // Hashing the code together with the token ties it to this one challenge.
  if (!db.run("DELETE FROM auth_reset_challenges WHERE expires_at<=?1 OR account_id=?2", now, account_id) ||
      !db.run("INSERT INTO auth_reset_challenges(token_hash,account_id,code_hash,expires_at) VALUES(?1,?2,?3,?4)",
              token_hash, account_id, db::Value::blob(sha256_of_pair(*token, *code)), now + lifetime) ||
      !tx->commit())
    return std::unexpected(storage_failure());

  // Sent after the commit, so the code is already valid when the mail arrives and no transaction
  // stays open during sending. A failed mail therefore needs its own delete; the request stays
  // counted.
  auto sender = mailer();
  auto sent = sender ? sender->send_reset_code(*address, *code)
                     : base::Outcome<void>(base::refuse(base::RefusalKind::unavailable, kNoMailSender));
  if (!sent) {
    (void)db.run("DELETE FROM auth_reset_challenges WHERE token_hash=?1", token_hash);
    (void)write_audit(db, account_id, "password_reset", target, AuditWord::mail_failed);
    return std::unexpected(ResetOutcome{ResetCode::refused, 0, sent.error().text});
  }
  if (!write_audit(db, account_id, "password_reset", target, AuditWord::code_sent))
    return std::unexpected(storage_failure());
  return std::move(*token);
}

ResetOutcome finish_password_reset(db::Db& db, std::string_view token, std::string_view code,
                                   std::string_view new_password, std::string_view client, const ResetPolicy& policy) {
  if (!mail_possible()) return {ResetCode::refused, 0, std::string(kNoMailSender)};
  // Checked before the challenge is read, so a new password that breaks the length rule costs no
  // attempt and the same code can be tried again.
  auto hash = hash_new_password(new_password);
  if (!hash) return {ResetCode::refused, 0, hash.error().text};
  const db::Value token_hash = db::Value::blob(crypto::sha256_bytes(token));

  auto tx = db::Tx::immediate(db);
  if (!tx) return storage_failure();
  // Unknown token, passed expiry and disabled account all give no row and the same answer. With
  // creation at second 1000 and a lifetime of 600, the code works through second 1599.
  auto rows = db.query_rows(
      "SELECT c.account_id,c.code_hash,c.failures,a.username FROM auth_reset_challenges c JOIN auth_accounts a "
      "ON a.id=c.account_id WHERE c.token_hash=?1 AND c.expires_at>?2 AND a.enabled=1",
      token_hash, static_cast<long long>(db::unix_now()));
  if (!rows) return storage_failure();
  if (rows->empty()) return {ResetCode::expired};
  const std::int64_t account_id = (*rows)[0][0].i;
  const std::string stored_code = (*rows)[0][1].s;
  const std::int64_t failures = (*rows)[0][2].i;
  const std::string username = (*rows)[0][3].s;

  // Wrong codes also weigh on the reset principals, so guessing cannot go on challenge after
  // challenge at the per-challenge limit.
  const LimitPrincipals principals = reset_limit_principals(username, client);
  if (auto blocked = any_principal_blocked(db, principals, policy.login_lock_minutes))
    return blocked->code == LoginRefusal::blocked ? ResetOutcome{ResetCode::blocked, blocked->minutes}
                                                  : storage_failure();

  const std::uint32_t given = policy.code_attempts;
  // Kept between 1 and 20: 0 gives 1, 5 gives 5 and 50 gives 20.
  const std::int64_t limit = given == 0 ? 1 : std::min<std::uint32_t>(given, 20);
  // Under an unchanged policy the last allowed wrong code deletes the row, so the stored count
  // stays below the limit. This catches a limit lowered after the failures were counted.
  if (failures >= limit) return {ResetCode::expired};
  const bool matches = is_six_digits(code) && digests_equal(sha256_of_pair(token, code), stored_code);
  const std::string target = reset_target(username, client);

  if (!matches) {
    // With a limit of 5, stored failures 0 to 3 keep the challenge and answer wrong_code. At 4 the
    // fifth wrong code deletes it and answers expired.
    const bool keep = given != 0 && failures + 1 < limit;
    auto r = keep ? db.run("UPDATE auth_reset_challenges SET failures=failures+1 WHERE token_hash=?1", token_hash)
                  : db.run("DELETE FROM auth_reset_challenges WHERE token_hash=?1", token_hash);
    if (!r) return storage_failure();
    if (record_login_failure(db, principals, policy.login_fail_limit, policy.login_lock_minutes))
      return storage_failure();
    // The commit is what makes the failed attempt count; returning without it would give the
    // attempt back.
    if (!write_audit(db, account_id, "password_reset", target, AuditWord::code_denied) || !tx->commit())
      return storage_failure();
    return {keep ? ResetCode::wrong_code : ResetCode::expired};
  }

  // Challenge, password and sessions change together, so a failure on the way leaves the code
  // unused. The user chose this password, so must_change_password is cleared.
  if (!db.run("DELETE FROM auth_reset_challenges WHERE account_id=?1", account_id) ||
      !db.run("UPDATE auth_accounts SET password_hash=?1,must_change_password=0 WHERE id=?2", *hash, account_id) ||
      !db.run("DELETE FROM auth_sessions WHERE account_id=?1", account_id))
    return storage_failure();
  // Requests and wrong codes were counted on the reset principals, and failed logins may have
  // blocked the name; a completed reset clears these so the new password can be used at once.
  for (const std::string& p : {principals[0], principals[1], "user:" + username})
    if (!db.run("DELETE FROM auth_limits WHERE principal=?1", p)) return storage_failure();
  if (!write_audit(db, account_id, "password_reset", target, AuditWord::ok) || !tx->commit()) return storage_failure();
  return {ResetCode::done};
}

db::Status save_single_admin_self_approve(db::Db& db, bool on) {
  // The settings store reports an error as text, which is wrapped here with code 0 to fit
  // db::Status.
  if (auto r = db::upsert_app_setting(db, kSelfApproveKey, on ? "1" : "0"); !r)
    return std::unexpected(db::Error{db::ErrorKind::Sqlite, 0, r.error()});
  return {};
}

// Off unless the stored value is exactly "1": a missing setting, another value or a read error all
// give false.
bool read_single_admin_self_approve(db::Db& db) {
  auto v = db::read_app_setting(db, kSelfApproveKey);
  return v && *v && **v == "1";
}

}  // namespace auth
