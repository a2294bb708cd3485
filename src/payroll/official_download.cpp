/*
 * Keeps the two catalogue settings in the product key and fetches official data with them, turning
 * each way a download can fail into a message for the user. Settings are trimmed both when saved
 * and when read, so a value with stray blanks still works. A fetch reads the certificate file
 * setting anew, makes one GET, and on failure picks the prefix by how far the exchange got:
 * connecting or reading the body. Failures before an answer are worded further by their cause.
 */
#include "payroll/official_download.h"

#include <fstream>

#include <fmt/format.h>

#include "base/strings.h"
#include "net/url_get.h"
#include "platform/registry_store.h"

namespace payroll {
namespace {

constexpr std::string_view kClientUnavailableText = "無法啟動 HTTPS 用戶端";
// The size is written out in the text, so it has to be changed together with `kOfficialBodyCap`.
constexpr std::string_view kTooLongText = "回應內容超過 2 MiB（2,097,152 位元組）上限";

constexpr std::string_view kHttpsScheme = "https://";

// Why no answer came, in words, each naming the host asked.
constexpr std::string_view kResolveText = "找不到主機 {}：請確認位址，以及這台電腦的網路與 DNS 設定";
constexpr std::string_view kConnectText = "連不上 {}：對方沒有接受連線；請確認這台電腦能連上網際網路，防火牆沒有擋下";
constexpr std::string_view kTimeOutText = "{} 在 {} 秒內沒有回應";
constexpr std::string_view kCertificateText =
    "{} 的憑證無法驗證：網路若經過會檢查加密連線的代理伺服器，請在政府資料目錄的設定加上它的憑證檔";
constexpr std::string_view kStatusText = "{} 回答錯誤碼 {}（{}）";
constexpr std::string_view kStatusNotFoundText = "找不到這份資料";
constexpr std::string_view kStatusRefusedText = "拒絕提供";
constexpr std::string_view kStatusServerText = "伺服器暫時無法服務";
constexpr std::string_view kStatusOtherText = "要求未被接受";
// The client's own text follows, for what it alone can tell.
constexpr std::string_view kOtherText = "連線沒有完成 {}";

// The host of an address, without user, port or path.
std::string_view host_of(std::string_view address) {
  const auto scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  // The path is cut off before user and port are looked for, since it may hold '@' or ':' itself.
  // "u@host:8443/a" becomes "u@host:8443", then "host:8443", then "host".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, and cutting at the first would break it, so such
  // a text is kept as it stands.
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  // Falls back to the whole address so that a message still names something when no host can be
  // found.
  return rest.empty() ? address : rest;
}

// 404 and 410 mean the data is gone, 401 and 403 that access is denied, 500 and above a server
// fault; the rest, such as 400 or 429, get the general text.
std::string_view status_words(long status) {
  if (status == 404 || status == 410) return kStatusNotFoundText;
  if (status == 401 || status == 403) return kStatusRefusedText;
  if (status >= 500) return kStatusServerText;
  return kStatusOtherText;
}

// A missing value and a blank one both come back as an empty string, which is what the settings
// page shows.
std::string stored_text(std::string_view name) {
  auto value = platform::registry::get_text(name);
  return value ? std::string(base::trim_space(*value)) : std::string();
}

// "https://" and a host, optionally a port and a path; nothing the dataset path cannot follow.
bool usable_catalogue_address(std::string_view address) {
  if (!address.starts_with(kHttpsScheme)) return false;
  const std::string_view rest = address.substr(kHttpsScheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/:"));
  if (host.empty()) return false;
  // The cast matters where `char` is signed: bytes of 0x80 and above would be negative there and
  // count as control characters.
  for (const char c : address)
    if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == '\\' || c == 0x7f) return false;
  return true;
}

std::optional<std::string> configured_ca_file() {
  auto path = platform::registry::get_text(kOfficialCaFileValue);
  if (!path || base::trim_space(*path).empty()) return std::nullopt;
  return std::string(base::trim_space(*path));
}

}  // namespace

std::optional<std::string> catalogue_base() {
  auto value = platform::registry::get_text(kCatalogueBaseValue);
  if (!value) return std::nullopt;
  // Slashes go because a path is appended to the base; a value of nothing but slashes counts as
  // not set.
  std::string_view base = base::trim_space(*value);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

CatalogueSettings catalogue_settings() {
  return CatalogueSettings{stored_text(kCatalogueBaseValue), stored_text(kOfficialCaFileValue)};
}

base::Outcome<void> save_catalogue_settings(std::string_view address, std::string_view ca_file) {
  std::string_view base_address = base::trim_space(address);
  while (base_address.ends_with('/')) base_address.remove_suffix(1);
  const std::string_view ca = base::trim_space(ca_file);
  // An empty address skips the check because it is the way to clear the setting; the same holds
  // for the certificate file below. Both values are checked before either is written.
  if (!base_address.empty() && !usable_catalogue_address(base_address))
    return base::refuse(base::RefusalKind::invalid_input, kCatalogueNotHttpsText);
  // Opening the file shows that this process can read it; its content is not examined here.
  if (!ca.empty() && !std::ifstream(std::string(ca), std::ios::binary).is_open())
    return base::refuse(base::RefusalKind::invalid_input, kCaFileNotFoundText);
  if (!platform::registry::set_text(kCatalogueBaseValue, base_address) ||
      !platform::registry::set_text(kOfficialCaFileValue, ca))
    return base::refuse(base::RefusalKind::unavailable, kCatalogueSaveFailedText);
  return {};
}

std::string failed_connection_words(const net::GetError& error, std::string_view address,
                                    std::chrono::seconds time_out) {
  const std::string_view host = host_of(address);
  switch (error.cause) {
    case net::GetCause::resolve: return fmt::format(kResolveText, host);
    case net::GetCause::connect: return fmt::format(kConnectText, host);
    // The limit is passed in only to be named in this message.
    case net::GetCause::time_out: return fmt::format(kTimeOutText, host, time_out.count());
    case net::GetCause::certificate: return fmt::format(kCertificateText, host);
    case net::GetCause::status: return fmt::format(kStatusText, host, error.status, status_words(error.status));
    // Leaves the switch for the client's own text, the one message here without the host.
    case net::GetCause::other: break;
  }
  return fmt::format(kOtherText, error.text);
}

base::Outcome<std::string> fetch_official_source(std::string_view address, std::chrono::seconds time_out) {
  auto body = net::get_url(address, {.time_out = time_out, .body_cap = kOfficialBodyCap, .https_only = true,
                                      .extra_authorities = configured_ca_file()});
  if (body) return std::move(*body);
  // A client that cannot start and a failure before the answer get the connection prefix; an
  // oversized or broken body gets the reading prefix.
  switch (body.error().kind) {
    case net::GetFailure::client: return base::refuse(base::RefusalKind::unavailable, std::string(kConnectFailedPrefix) + std::string(kClientUnavailableText));
    case net::GetFailure::too_large: return base::refuse(base::RefusalKind::unavailable, std::string(kReadFailedPrefix) + std::string(kTooLongText));
    case net::GetFailure::body: return base::refuse(base::RefusalKind::unavailable, std::string(kReadFailedPrefix) + std::string(body.error().text));
    case net::GetFailure::before_answer: break;
  }
  return base::refuse(base::RefusalKind::unavailable,
                      std::string(kConnectFailedPrefix) + failed_connection_words(body.error(), address, time_out));
}

}  // namespace payroll
