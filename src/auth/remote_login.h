// Sign-in through the public remote address: the password step, which mails a six-digit code
// to accounts that may manage the system unless their browser was remembered, and the code
// step with its optional remembering of the browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/login.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr std::string_view kDeviceCookie = "__Host-orvi_access_device";

// The policy the cloud service pushes, as stored; the limits apply where the values are used.
struct RemoteLoginPolicy {
  std::uint32_t code_minutes = 10;
  std::uint32_t code_attempts = 5;
  std::uint32_t remember_days = 30;
  std::uint32_t login_fail_limit = 5;
  std::uint32_t login_lock_minutes = 15;
};

// What both steps know of the request.
struct RemoteRequest {
  std::string_view host;           // the public host name the request came in under
  std::string_view client;         // the client address as text
  std::string_view cookie_header;  // carries the challenge and device cookies
};

// 60 s for 0 minutes, else at most 30 minutes.
std::int64_t challenge_lifetime_seconds(const RemoteLoginPolicy& policy);
// At most 365; 0 turns remembering off.
std::uint32_t remember_days_in_force(const RemoteLoginPolicy& policy);

// SHA-256 of the host, the user name, the password hash and the address, one per line: a
// challenge or remembered browser holds only while all four stay the same.
std::string account_state_hash(std::string_view host, std::string_view username, std::string_view password_hash,
                               std::string_view email);

// POST /api/auth/login through the tunnel. The code goes out through the installed mailer.
LoginOutcome remote_password_login(db::Db& db, const RemoteRequest& req, const RemoteLoginPolicy& policy,
                                   std::string_view username, std::string_view password);

// POST /api/auth/login-code through the tunnel; `remember` is the form's exact "1".
LoginOutcome verify_remote_login_code(db::Db& db, const RemoteRequest& req, const RemoteLoginPolicy& policy,
                                      std::string_view code, bool remember);

}  // namespace auth
