// The principal a console request is served for: a console account or a vendor remote-support
// operator, the kind of session it came from, and what a login hands back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace auth {

// Told apart by the prefix hashed with the token; the values are fixed.
enum class SessionKind : int { local = 0, remote_password = 1, remote_verified = 2, support = 3 };

struct AccountSession {
  std::int64_t id = 0;  // account id; the negated support-session id for remote support
  std::string username;
  std::string role;  // "admin" or "viewer" as stored; "restricted" when the module switches took every permission
  std::string csrf;
  std::vector<std::string> permissions;  // ascending, no duplicates
  std::vector<std::string> denied;       // ascending, no duplicates
  std::optional<std::uint32_t> user_no;  // linked person
  std::optional<std::int64_t> person_id;
  bool is_manager = false;
  bool must_change_password = false;
};

// A principal found for a request, with the kind of its session.
struct FoundSession {
  AccountSession principal;
  SessionKind kind = SessionKind::local;
};

// A new session: its principal and the Set-Cookie value (without "; Secure").
struct SessionLogin {
  AccountSession principal;
  std::string cookie;
};

}  // namespace auth
