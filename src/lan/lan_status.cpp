#include "lan/lan_status.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
#include "lan/lan_certificates.h"
#include "lan/lan_supervisor.h"
#include "text/qr_code.h"

namespace lan {

std::vector<std::string> lan_console_urls(const LanHostNames& names, std::uint16_t port, bool headless) {
  std::vector<std::string> urls;
  for (const Ipv4& ip : names.addresses) urls.push_back(fmt::format("https://{}:{}", ipv4_text(ip), port));
  urls.push_back(fmt::format("https://{}:{}", names.host, port));
  if (headless && !base::iequals_ascii(names.host, FIXED_LOCAL_NAME))
    urls.push_back(fmt::format("https://{}:{}", FIXED_LOCAL_NAME, port));
  return urls;
}

base::json::Value lan_https_status(db::Db& db, const std::string& db_path) {
  const LanHttpsSettings settings = lan_https_settings(db);
  const LanHostNames names = lan_certificate_host_names();
  const LanListenerStatus listener = lan_listener_status();
  const bool headless = is_headless();
  auto certificate = lan_certificate_state(db_path);

  base::json::Array urls;
  base::json::Array qr;
  for (std::string& url : lan_console_urls(names, settings.port, headless)) {
    qr.emplace_back(text::qr_code_svg(url));
    urls.emplace_back(std::move(url));
  }
  base::json::Object o;
  o["enabled"] = settings.enabled;
  o["port"] = static_cast<unsigned>(settings.port);
  o["host"] = names.host;
  o["urls"] = std::move(urls);
  o["qr"] = std::move(qr);
  o["headless"] = headless;
  o["listening"] = listener.running && listener.port == settings.port;
  o["error"] = listener.error;
  o["ca_sha256"] = certificate ? base::json::Value(certificate->ca_sha256) : base::json::Value();
  o["cert_names"] = certificate ? base::json::Value(certificate->cert_names) : base::json::Value();
  o["cert_current"] = certificate && certificate->cert_current;
  return base::json::Value(std::move(o));
}

}  // namespace lan
