#include "cloud/share_target.h"

#include <fmt/format.h>

#include "lan/lan_https.h"
#include "lan/lan_supervisor.h"
#include "text/qr_code.h"
#include "cloud/remote_access.h"

namespace cloud {
namespace {

constexpr std::string_view kKindRemote = "remote";
constexpr std::string_view kKindLan = "lan";
constexpr std::string_view kDefaultReason = "還沒有可分享的網址：請到「雲端服務」開啟遠端網址，或到「內網存取」開啟內網存取";
constexpr std::string_view kRemoteErrorReason = "遠端網址無法使用：";
constexpr std::string_view kRemoteConnectingReason = "遠端網址連線中，請稍候再試";

std::string lan_url(db::Db& db) {
  const lan::LanHttpsSettings settings = lan::lan_https_settings(db);
  const lan::LanListenerStatus listener = lan::lan_listener_status();
  if (!settings.enabled || !listener.running || listener.port != settings.port) return {};
  const lan::LanHostNames names = lan::lan_certificate_host_names();
  const std::string where = names.addresses.empty() ? names.host : lan::ipv4_text(names.addresses.front());
  return fmt::format("https://{}:{}/", where, settings.port);
}

}  // namespace

ShareTarget share_target(db::Db& db) {
  const RemoteStatus status = remote_status_snapshot();
  std::string host = current_remote_host();
  if (host.empty()) host = current_remote_host_name();
  const bool allowed = remote_console_allowed().load();
  if (allowed && status.phase == kPhaseConnected && !host.empty())
    return ShareTarget{"https://" + host + "/", std::string(kKindRemote), ""};
  if (std::string url = lan_url(db); !url.empty()) return ShareTarget{std::move(url), std::string(kKindLan), ""};

  ShareTarget none;
  if (status.phase == kPhaseError && !status.message.empty())
    none.reason = std::string(kRemoteErrorReason) + status.message;
  else if (allowed && (status.phase == kPhaseStarting || status.phase == kPhaseDownloading ||
                       status.phase == kPhaseConnecting))
    none.reason = kRemoteConnectingReason;
  else
    none.reason = kDefaultReason;
  return none;
}

base::json::Value share_status(db::Db& db, bool with_qr) {
  ShareTarget target = share_target(db);
  base::json::Object o;
  if (with_qr && !target.url.empty()) o["qr"] = text::qr_code_svg(target.url);
  o["kind"] = std::move(target.kind);
  o["reason"] = std::move(target.reason);
  o["url"] = std::move(target.url);
  return base::json::Value(std::move(o));
}

}  // namespace cloud
