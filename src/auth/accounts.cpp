#include "auth/accounts.h"

#include "db/settings.h"

namespace auth {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@' ||
         c == '+';
}

}  // namespace

std::expected<std::string, std::string> validate_login_name(std::string_view name) {
  while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded.empty() || folded.size() > 80) return std::unexpected(std::string(kLoginNameRule));
  for (char c : folded)
    if (!allowed(c)) return std::unexpected(std::string(kLoginNameRule));
  return folded;
}

db::Status ensure_person_identity(db::Db& db, std::uint32_t user_no) {
  auto waiting = db.query_int("SELECT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=?1 AND state!='verified')",
                              user_no);
  if (!waiting) return std::unexpected(waiting.error());
  if (waiting->value_or(0) != 0) return std::unexpected(db::invalid_parameter(kPositionAwaitsClearing));
  auto r = db.run(
      "INSERT INTO person_identity(user_no,created_at) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM person_identity "
      "WHERE user_no=?1 AND retired_at IS NULL)",
      user_no, db::utc_now_text());
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace auth
