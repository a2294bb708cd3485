// Login accounts of the organisation's people (employee self-service), the own-password change
// of every account, and the password reset by mailed code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/principal.h"
#include "base/answer.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr std::string_view kNeedsPeoplePermission = "需要人員權限";
inline constexpr std::string_view kPasswordChanged = "密碼已更新，其他登入已撤銷";
inline constexpr std::string_view kOneTimePasswordIssued = "已產生新的一次性密碼；本人登入後必須修改";
inline constexpr std::string_view kResetCodeSentText = "如果這個帳號有 Email，六位數驗證碼已寄出，請查看信箱。";
inline constexpr std::string_view kResetDoneText = "密碼已重設，請用新密碼登入。";
inline constexpr std::string_view kResetCodeGoneText = "驗證碼已失效，請重新申請";
inline constexpr std::string_view kResetUnavailableText = "暫時無法重設密碼，請稍後再試";

// POST /api/auth/password/change: checks the current password, stores the new one, ends every
// session of the account and opens a new one of the same kind.
base::Outcome<SessionLogin> change_own_password(db::Db& db, const AccountSession& session,
                                                std::string_view current_password,
                                                std::string_view new_password, SessionKind kind);

// GET /api/people/login: the JSON of a person's login-account state.
base::Outcome<base::Document> person_login_status(db::Db& db, const std::vector<std::string>& permissions,
                                               std::uint32_t user_no);

struct PersonAccountResult {
  std::string message;
  std::optional<std::string> one_time_password;  // only when an account was created
};

// POST /api/people/login/save: a name creates, renames or re-enables the person's account; an
// empty name disables it. One transaction; a refusal changes nothing.
base::Outcome<PersonAccountResult> save_person_account(db::Db& db, const AccountSession& session,
                                                       std::uint32_t user_no, std::string_view login);

// POST /api/people/login/reset: a new one-time password, which the person must change; also
// lifts the password-login block of the account's name.
base::Outcome<std::string> reset_person_password(db::Db& db, const AccountSession& session,
                                                 std::uint32_t user_no);

// The remote-login policy numbers that the reset reads (the cloud state's, or these defaults).
struct ResetPolicy {
  std::uint32_t code_minutes = 10;
  std::uint32_t code_attempts = 5;
  std::uint32_t login_fail_limit = 5;
  std::uint32_t login_lock_minutes = 15;
};

// The outcome codes of both reset steps; the values are fixed.
enum class ResetCode : int {
  done = 0,
  blocked = 1,  // carries the minutes
  wrong_code = 2,
  expired = 3,   // unknown, expired or used-up challenge
  internal = 4,  // no secure random numbers
  refused = 5,   // carries the text: a refused password, no mail sender, a failed mail
  storage = 7,
};

struct ResetOutcome {
  ResetCode code = ResetCode::storage;
  std::uint32_t minutes = 0;
  std::string text;
};

// POST /api/auth/reset/start: counts the request on the "reset:" principals and, for an enabled
// account with a usable address, stores a challenge and has its six-digit code mailed. The
// answer never tells whether the account exists: the fresh token, or a refusal.
std::expected<std::string, ResetOutcome> start_password_reset(db::Db& db, std::string_view username,
                                                              std::string_view client, const ResetPolicy& policy);

// POST /api/auth/reset/finish. Wrong codes are counted on the challenge (up to
// `policy.code_attempts`, at most 20) and on the "reset:" principals, which block further
// attempts like the reset start does.
ResetOutcome finish_password_reset(db::Db& db, std::string_view token, std::string_view code,
                                   std::string_view new_password, std::string_view client, const ResetPolicy& policy);

// The setting that lets a lone administrator approve their own requests.
db::Status save_single_admin_self_approve(db::Db& db, bool on);
bool read_single_admin_self_approve(db::Db& db);

}  // namespace auth
