/*
 * Signs a vendor operator in from a support pass and stores the customer's switches for such
 * sessions. A pass is opened, parsed into claims, held against the rules that need no database and
 * consumed through the caller's callback; then one immediate transaction writes its jti, the
 * session row and the audit row together. The settings are saved under the same kind of
 * transaction, so a sign-in under its lock sees the switches and the revocation time either wholly
 * before or wholly after a change.
 */
#include "auth/support.h"

#include "auth/audit.h"
#include "auth/group_admin.h"
#include "auth/secrets.h"
#include "auth/sessions.h"
#include "base/json.h"
#include "base/parse.h"
#include "db/settings.h"

namespace auth {
namespace {

namespace json = base::json;

// Allowance for a central clock that runs ahead of this one: at local time 1000 an issue time of
// 1030 is accepted and 1031 is refused.
constexpr std::int64_t kMaxClockAheadSeconds = 30;
constexpr std::int64_t kMaxPassSeconds = 1800;
constexpr std::uint32_t kMinSessionSeconds = 60;
constexpr std::uint32_t kMaxSessionSeconds = 86400;
constexpr std::size_t kMaxOperatorBytes = 120;
constexpr std::string_view kSettingUpsert =
    "INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";

std::optional<std::string> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

bool operator_acceptable(std::string_view name) {
  // An "@" is required, and 120 bytes still pass; the loop below also refuses spaces, control
  // characters and everything outside ASCII.
  if (name.empty() || name.size() > kMaxOperatorBytes || name.find('@') == std::string_view::npos) return false;
  for (char c : name)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool is_jti(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Unsigned decimal with one optional "+"; anything else, an overflow included, is 0.
std::int64_t revoked_before(const std::optional<std::string>& text) {
  // A setting that was never stored counts as 0, which lies before present-day issue times and so
  // voids no pass.
  if (!text) return 0;
  std::string_view t = *text;
  if (t.starts_with('+')) t.remove_prefix(1);
  // One plus sign is already gone here, so "+5" gives 5, while "++5", "-5" and a lone "+" give 0.
  if (t.empty() || t.front() == '+' || t.front() == '-') return 0;
  const auto n = base::parse_u64(t);
  if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return static_cast<std::int64_t>(*n);
}

// Runs from the cheapest check to the costliest. Any return after the transaction opens leaves it
// uncommitted, so the used jti, the session and the audit row disappear together.
base::Outcome<SupportLogin> try_sign_in(db::Db& db, const SupportPassRequest& req, const OpenPass& open,
                                        const ConsumePass& consume) {
  const auto invalid = [] { return base::refuse(base::RefusalKind::forbidden, kSupportPassInvalidText); };
  if (!req.site_open) return base::refuse(base::RefusalKind::forbidden, kSiteNotOpenText);
  if (req.ticket.size() > kSupportPassMaxBytes || req.site_id.empty() || req.host.empty())
    return invalid();
  auto payload = open(req.ticket);
  if (!payload) return invalid();
  auto claims = parse_support_claims(*payload);
  // One clock reading serves the claim checks, the purge of used passes and the session's end, so
  // these cannot disagree about what has expired.
  const auto now = static_cast<std::int64_t>(db::unix_now());
  if (!claims || !support_claims_acceptable(*claims, req.site_id, req.host, now)) return invalid();

  // Checked before the pass is spent at the centre, and again under the write lock.
  auto enabled = support_enabled(db);
  if (!enabled) return db::refused(enabled.error());
  if (!*enabled) return base::refuse(base::RefusalKind::forbidden, kSupportOffText);
  // Called before the write lock is taken, so other writers do not wait for the centre's answer.
  // Its refusal goes back with its own text.
  if (auto consumed = consume(claims->jti); !consumed) return std::unexpected(consumed.error());

  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // The switch may have been turned off while the consumption ran; with the write lock held it can
  // no longer change before the commit.
  enabled = support_enabled(db);
  if (!enabled) return db::refused(enabled.error());
  if (!*enabled) return base::refuse(base::RefusalKind::forbidden, kSupportOffText);
  auto revoked = db::read_app_setting(db, "support_revoked_before");
  if (!revoked) return db::refused(revoked.error());
  // Equality counts as revoked because times are whole seconds: a switch-off at 1000 voids a pass
  // issued at 1000, and one issued at 1001 goes on.
  if (revoked_before(*revoked) >= claims->issued_at) return invalid();
  // Expired entries can go without letting a pass in twice, since the claim check above refuses
  // any pass with expires_at at or before this same time.
  if (auto r = db.run("DELETE FROM auth_support_used WHERE expires_at<=?1", now); !r) return db::refused(r.error());
  auto used = db.run("INSERT OR IGNORE INTO auth_support_used(nonce,expires_at) VALUES(?1,?2)", claims->jti,
                     claims->expires_at);
  if (!used) return db::refused(used.error());
  // The insert ignores a jti that is already recorded and then reports no changed row, which marks
  // a second use.
  if (*used == 0) return invalid();
  auto token = secure_random_token();
  if (!token) return std::unexpected(token.error());
  auto csrf = secure_random_token();
  if (!csrf) return std::unexpected(csrf.error());
  // Stores the token's digest, not the token, while the csrf value is stored as it is. The
  // session's length counts from the sign-in, not from the pass's own expiry: 3600 seconds at 1000
  // end at 4600.
  if (auto r = db.run("INSERT INTO auth_support_sessions(token_hash,csrf,operator,expires_at) VALUES(?1,?2,?3,?4)",
                      db::Value::blob(session_token_hash(SessionKind::support, *token)), *csrf,
                      claims->operator_name, now + claims->session_seconds);
      !r)
    return db::refused(r.error());
  // Support actors are negative row ids, session row 7 being actor -7, which keeps them apart from
  // positive account ids. It must be read before the audit write, as a later insert on the
  // connection replaces the value.
  const std::int64_t actor = -db.last_insert_rowid();
  if (auto a = write_audit(db, actor, "support_login", claims->host, AuditWord::ok); !a) return db::refused(a.error());
  auto principal = support_principal(db, actor, claims->operator_name, *csrf);
  if (!principal) return db::refused(principal.error());
  // The token leaves this function only after the commit, so no caller holds one whose row was
  // rolled back.
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return SupportLogin{std::move(*principal), std::move(*token), claims->session_seconds};
}

}  // namespace

std::optional<SupportClaims> parse_support_claims(std::string_view payload) {
  auto doc = json::parse(payload);
  if (!doc) return std::nullopt;
  static constexpr std::string_view kFields[] = {"v",          "site_id",    "host",            "operator",
                                                 "issued_at",  "expires_at", "session_seconds", "jti"};
  // These point into the parsed document, which must stay alive until the values have been copied
  // out below.
  const json::Value* f[8] = {};
  if (doc->is_object()) {
    for (int i = 0; i < 8; ++i) f[i] = doc->find(kFields[i]);
  } else if (doc->kind == json::Value::Kind::Array && doc->array.size() >= 8) {
    // Positions follow the order of kFields; elements past the eighth are ignored.
    for (int i = 0; i < 8; ++i) f[i] = &doc->array[static_cast<std::size_t>(i)];
  } else {
    return std::nullopt;
  }
  for (const auto* v : f)
    if (!v) return std::nullopt;
  SupportClaims c;
  const auto v = f[0]->as_uint64();
  auto site = text_of(f[1]), host = text_of(f[2]), op = text_of(f[3]), jti = text_of(f[7]);
  const auto issued = f[4]->as_int64(), expires = f[5]->as_int64();
  const auto seconds = f[6]->as_uint64();
  // Ranges are checked before the narrowing casts: a version of 257 would otherwise turn into 1
  // and pass as the accepted version.
  if (!v || *v > 255 || !site || !host || !op || !jti || !issued || !expires || !seconds || *seconds > UINT32_MAX)
    return std::nullopt;
  c.v = static_cast<std::uint8_t>(*v);
  c.site_id = std::move(*site);
  c.host = std::move(*host);
  c.operator_name = std::move(*op);
  c.issued_at = *issued;
  c.expires_at = *expires;
  c.session_seconds = static_cast<std::uint32_t>(*seconds);
  c.jti = std::move(*jti);
  return c;
}

bool support_claims_acceptable(const SupportClaims& c, std::string_view site_id, std::string_view host,
                               std::int64_t now) {
  // An empty site or host on this side is refused outright, so it cannot match an empty claim.
  // With now at 1000, a pass from 900 to 2700 spans exactly 1800 seconds and is accepted; one
  // ending at 2701 is refused.
  return c.v == 1 && !site_id.empty() && c.site_id == site_id && !host.empty() && c.host == host &&
         operator_acceptable(c.operator_name) && c.issued_at <= now + kMaxClockAheadSeconds && c.expires_at > now &&
         c.expires_at > c.issued_at && c.expires_at - c.issued_at <= kMaxPassSeconds &&
         c.session_seconds >= kMinSessionSeconds && c.session_seconds <= kMaxSessionSeconds && is_jti(c.jti);
}

base::Outcome<SupportLogin> support_sign_in(db::Db& db, const SupportPassRequest& req, const OpenPass& open,
                                            const ConsumePass& consume) {
  // Wraps the attempt so that its transaction ends before the denial is written; a row written
  // inside would vanish with the rollback. A failure to write it is ignored, and the caller still
  // gets the original refusal.
  auto login = try_sign_in(db, req, open, consume);
  // The transaction of the attempt has been rolled back by now; the refusal is recorded apart.
  if (!login) (void)write_audit(db, std::nullopt, "support_login", "invalid support ticket", AuditWord::denied);
  return login;
}

base::Outcome<void> save_support_settings(db::Db& db, bool enabled, std::optional<std::int64_t> group, bool lan,
                                          std::int64_t actor) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // Stays empty both when no group was given and when the system group was picked.
  std::optional<std::int64_t> chosen;
  if (group) {
    auto builtin = db.query_rows("SELECT builtin FROM auth_groups WHERE id=?1", *group);
    if (!builtin) return db::refused(builtin.error());
    if (builtin->empty()) return base::refuse(base::RefusalKind::not_found, kGroupGoneText);
    // The super-administrator group stores no group: all permissions.
    if (builtin->front()[0].s != "system") chosen = group;
  }
  // An empty text is stored for "no group", so an earlier choice is overwritten rather than left
  // in place.
  const std::string group_text = chosen ? std::to_string(*chosen) : std::string();
  for (const auto& [key, value] : {std::pair<std::string_view, std::string>{"support_enabled", enabled ? "1" : "0"},
                                   {"support_group", group_text},
                                   {"support_lan", lan ? "1" : "0"}})
    if (auto r = db.run(kSettingUpsert, key, value); !r) return db::refused(r.error());
  // Marking the rows ends the open sessions, and the time stamp voids passes issued but not yet
  // used. Switching support on again leaves the stamp alone, so those passes stay void.
  if (!enabled) {
    if (auto r = db.run("UPDATE auth_support_sessions SET revoked=1 WHERE revoked=0"); !r)
      return db::refused(r.error());
    if (auto r = db.run(kSettingUpsert, "support_revoked_before", std::to_string(db::unix_now())); !r)
      return db::refused(r.error());
  }
  // Records the resulting state, for example "enabled; group=3; lan=1" or "disabled; sessions
  // revoked; group=all; lan=0".
  const std::string target = std::string(enabled ? "enabled" : "disabled; sessions revoked") +
                             "; group=" + (chosen ? group_text : std::string("all")) + "; lan=" + (lan ? "1" : "0");
  if (auto a = write_audit(db, actor, "support_setting", target, AuditWord::ok); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace auth
