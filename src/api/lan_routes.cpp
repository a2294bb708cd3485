/*
 * Shows and changes the console's LAN access and hands out the root certificate. Saving stores the
 * switch and the port with an audit row, regenerating makes a new server certificate from the
 * files kept by the database path, and the download writes its own response to the connection. The
 * JSON handlers return a document or a refusal, whereas the download returns Done with the result
 * of its write.
 */
#include "api/lan_routes.h"

#include <fmt/format.h>

#include "auth/audit.h"
#include "http/answers.h"
#include "http/params.h"
#include "lan/lan_certificates.h"
#include "lan/lan_https.h"
#include "lan/lan_status.h"

namespace api {
namespace {

constexpr std::string_view kSwitchedOnText = "已開啟內網存取；幾秒內生效";
constexpr std::string_view kSwitchedOffText = "已關閉內網存取；幾秒內生效";
constexpr std::string_view kRegeneratedText = "已依目前的主機名稱與 IP 重新產生伺服器憑證；已安裝的根憑證不必重裝";
constexpr std::string_view kSaveAction = "lan_https_save";
constexpr std::string_view kSaveTarget = "enabled={};port={}";
constexpr std::string_view kRegenerateAction = "lan_https_regenerate";
constexpr std::string_view kRegenerateTarget = "server certificate";
// The placeholder takes the body's size in bytes. The empty line at the end closes the header
// block, so the certificate must be the next thing written.
constexpr std::string_view kRootHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n"
    "Content-Disposition: attachment; filename=\"orvi-access-root.cer\"\r\nContent-Length: {}\r\n"
    "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n";

}  // namespace

RouteResult show_lan_access(const HttpRequest&, RequestContext& ctx) {
  return base::answer_with_ok(true, lan::lan_https_status(*ctx.db, ctx.db_path));
}

RouteResult save_lan_access(const HttpRequest& req, RequestContext& ctx, std::uint16_t console_port) {
  const http::ParamMap form = http::parse_query(req.body_text);
  // Only "1" switches access on; a missing field or another word switches it off.
  const bool enabled = http::query_value(form, "enabled") == "1";
  // A missing or unreadable port is not refused but replaced by the default, so a caller that
  // wants to keep another port must send it with every save.
  const std::uint16_t port = lan::parse_lan_port(http::query_value(form, "port")).value_or(lan::kDefaultLanPort);
  db::Db& db = *ctx.db;
  const auto actor = ctx.actor();
  // The audit row goes through the handle that the save passes to the callback, not through the
  // outer one, so that it belongs to the save's own work.
  auto refused = lan::save_lan_https_settings(db, enabled, port, console_port, [&](db::Db& tx_db) {
    return auth::write_audit(tx_db, actor, kSaveAction, fmt::format(kSaveTarget, enabled, port), auth::AuditWord::ok);
  });
  // The result is inverted from the usual: a value is the reason for refusal, and an empty result
  // means the settings were stored.
  if (refused) return base::Refusal{base::RefusalKind::invalid_input, std::move(*refused)};
  return base::said(enabled ? kSwitchedOnText : kSwitchedOffText);
}

RouteResult regenerate_lan_certificate(const HttpRequest&, RequestContext& ctx) {
  auto made = lan::generate_lan_certificates(ctx.db_path);
  if (!made) return base::Refusal{base::RefusalKind::unavailable, std::move(made.error())};
  // The new certificate is in force; a lost audit row must not make it look refused.
  (void)auth::write_audit(*ctx.db, ctx.actor(), kRegenerateAction, kRegenerateTarget, auth::AuditWord::ok);
  return base::said(kRegeneratedText);
}

RouteResult download_lan_root_certificate(const HttpRequest&, RequestContext& ctx) {
  auto root = lan::serve_lan_ca_certificate(ctx.db_path);
  // A missing certificate is a plain-text 404, as a missing file is.
  if (!root) return Done{ctx.answer(http::kStatusNotFound, http::kContentPlainUtf8, lan::kNoCertificateText)};
  auto head = ctx.write(fmt::format(kRootHead, root->size()));
  // After a failed header write the body is not attempted, and the failed result itself is what
  // Done carries.
  if (!head) return Done{head};
  return Done{ctx.write(*root)};
}

}  // namespace api
