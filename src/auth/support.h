// Vendor remote support: the sign-in with a support pass signed by the central service and
// consumed there once, and the customer's switches that bound it (on or off, the group whose
// permissions support sessions get, the LAN-only settings). Switching support off ends every
// support session and voids every pass issued until then.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_texts.h"
#include "auth/principal.h"
#include "db/sqlite.h"

namespace auth {

inline constexpr std::string_view kSupportPassInvalidText = "遠端協助通行證無效、已使用或已過期";
inline constexpr std::string_view kSiteNotOpenText = "案場未開放遠端連線";
inline constexpr std::string_view kSupportOffText = "客戶已關閉廠商遠端協助";
inline constexpr std::string_view kSupportConsumeFailedText = "遠端協助通行證無法兌換，請從中央後台重新開啟";
inline constexpr std::string_view kSupportSavedText = "廠商遠端協助設定已儲存";
inline constexpr std::size_t kSupportPassMaxBytes = 4096;

// The verified payload of a support pass.
struct SupportClaims {
  std::uint8_t v = 0;
  std::string site_id;
  std::string host;
  std::string operator_name;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
  std::uint32_t session_seconds = 0;
  std::string jti;
};

// The payload as an object (other members ignored) or an array in field order; none when a
// field is missing or of the wrong type or range.
std::optional<SupportClaims> parse_support_claims(std::string_view payload);

// The rules of a pass that need no database: site, host, operator, times, session length, jti.
bool support_claims_acceptable(const SupportClaims& c, std::string_view site_id, std::string_view host,
                               std::int64_t now);

// What the sign-in knows of the request and the site.
struct SupportPassRequest {
  std::string_view ticket;
  std::string_view host;     // the request's Host header
  bool site_open = false;    // a cloud state exists with remote access enabled
  std::string_view site_id;  // the cloud state's site id
};

// The payload of a pass signed by the central service; none when it is not one (or the key to
// check it with is broken). The cloud link hands it in (cloud::open_support_pass).
using OpenPass = std::function<std::optional<std::string>(std::string_view ticket)>;

// The central service's consumption of a pass: nothing, or the refusal text.
using ConsumePass = std::function<base::Outcome<void>(std::string_view jti)>;

struct SupportLogin {
  AccountSession principal;
  std::string token;
  std::uint32_t session_seconds = 0;
};

// POST /api/auth/support after its origin check: a refusal is audited as a denied
// "support_login" and comes back with its text (forbidden for a pass or site that does not allow
// it; a database failure with its own text).
base::Outcome<SupportLogin> support_sign_in(db::Db& db, const SupportPassRequest& req, const OpenPass& open,
                                            const ConsumePass& consume);

// POST /api/cloud/support; a group that no longer exists is not found.
base::Outcome<void> save_support_settings(db::Db& db, bool enabled, std::optional<std::int64_t> group, bool lan,
                                          std::int64_t actor);

}  // namespace auth
